/*
 * Builds the knowledge-base route group by calling the route function of each module in list
 * order, tagging its operation for OpenAPI and registering its handler.
 */
#include "routes.hpp"
#include "server/routers.hpp"

namespace server::routers {

ApiRouter knowledge_base_router() {
  namespace kb = knowledge_bases;
  ApiRouter group;
  for (auto make : {kb::update::route, kb::delete_::route, kb::get::route, kb::new_::route, kb::get_list::route,
                    kb::delete_batch::route}) {
    Route r = make();
    r.operation.operation["tags"] = OpenApiJson::array({"KnowledgeBases"});
    group.routes(r.operation, std::move(r.handler));
  }
  return group;
}

}  // namespace server::routers
