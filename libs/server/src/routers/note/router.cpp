/*
 * Builds the note group by calling each module's route function and registering the result.
 */
#include "routes.hpp"
#include "server/routers.hpp"

namespace server::routers {

ApiRouter note_router() {
  ApiRouter group;
  for (auto make :
       {note::new_::route, note::get::route, note::update::route, note::delete_::route, note::mapping_new::route,
        note::mapping_notes::route, note::mapping_tags::route, note::collection::route}) {
    note::Route r = make();
    // The tag is set here for the whole group, so a module's own value would be replaced.
    r.operation.operation["tags"] = OpenApiJson::array({"Note"});
    group.routes(r.operation, std::move(r.handler));
  }
  return group;
}

}  // namespace server::routers
