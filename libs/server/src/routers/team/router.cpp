/*
 * Builds the router of the team group: it calls each module's route(), tags the operation for the
 * API description and registers it with its handler, in list order.
 */
#include "routes.hpp"
#include "server/routers.hpp"

namespace server::routers {

ApiRouter team_router() {
  namespace t = teams;
  ApiRouter group;
  for (auto make : {t::get::route, t::update::route, t::delete_::route, t::list::route, t::new_::route,
                    t::invite_user::route, t::remove_user::route, t::members::route}) {
    t::Route r = make();
    r.operation.operation["tags"] = OpenApiJson::array({"Teams"});
    group.routes(r.operation, std::move(r.handler));
  }
  return group;
}

}  // namespace server::routers
