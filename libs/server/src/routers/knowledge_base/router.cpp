#include "routes.hpp"
#include "server/routers.hpp"

namespace server::routers {

namespace knowledge_bases {

OpenApiJson json_content(const char* schema_name) {
  return {{"application/json", {{"schema", {{"$ref", std::string("#/components/schemas/") + schema_name}}}}}};
}

}  // namespace knowledge_bases

ApiRouter knowledge_base_router() {
  namespace kb = knowledge_bases;
  ApiRouter group;
  for (auto make : {kb::update::route, kb::delete_::route, kb::get::route, kb::new_::route, kb::get_list::route,
                    kb::delete_batch::route}) {
    kb::Route r = make();
    r.operation.operation["tags"] = OpenApiJson::array({"KnowledgeBases"});
    group.routes(r.operation, std::move(r.handler));
  }
  return group;
}

}  // namespace server::routers
