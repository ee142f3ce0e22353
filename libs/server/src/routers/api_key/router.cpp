/*
 * Holds the key-name rule shared by creation and update, and builds the group's router by calling
 * each module's route() and registering the result.
 */
#include "routes.hpp"
#include "server/routers.hpp"
#include "utils/utf8.hpp"

namespace server::routers {

namespace api_keys {

std::optional<request::validation::Failure> validate_key_name(const std::string& name) {
  if (::utils::utf8::char_count(name) >= 3) return std::nullopt;
  return request::validation::Failure{"length", {{"min", 3}, {"value", name}}};
}

}  // namespace api_keys

ApiRouter api_key_router() {
  ApiRouter group;
  for (auto make : {api_keys::get::route, api_keys::update::route, api_keys::delete_::route, api_keys::new_::route,
                    api_keys::list::route}) {
    api_keys::Route r = make();
    // Set in this one place, before registration, so the route modules do not carry the tag
    // themselves.
    r.operation.operation["tags"] = OpenApiJson::array({"API Keys"});
    group.routes(r.operation, std::move(r.handler));
  }
  return group;
}

}  // namespace server::routers
