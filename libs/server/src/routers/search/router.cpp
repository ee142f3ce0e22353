/*
 * Builds the search group: calls each route factory in list order, tags its operation and moves
 * its handler into the router.
 */
#include "routes.hpp"
#include "server/routers.hpp"

namespace server::routers {

ApiRouter search_router() {
  ApiRouter group;
  for (auto make : {searches::search::route, searches::search_v1::route}) {
    searches::Route r = make();
    r.operation.operation["tags"] = OpenApiJson::array({"Search"});
    group.routes(r.operation, std::move(r.handler));
  }
  return group;
}

}  // namespace server::routers
