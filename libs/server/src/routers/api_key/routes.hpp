#pragma once
// The routes of the API-key group, one module each; the group's router adds them in its
// order and tags them "API Keys".
#include <optional>
#include <string>

#include "server/http.hpp"
#include "server/openapi.hpp"
#include "server/request/validation.hpp"

namespace server::routers::api_keys {

struct Route {
  Operation operation;
  Handler handler;
};

namespace get {
Route route();
}  // namespace get
namespace update {
Route route();
}  // namespace update
namespace delete_ {
Route route();
}  // namespace delete_
namespace new_ {
Route route();
}  // namespace new_
namespace list {
Route route();
}  // namespace list

// The key-name rule: at least 3 characters (code points, blanks included); the failure
// carries "min" and the offered name.
std::optional<request::validation::Failure> validate_key_name(const std::string& name);

}  // namespace server::routers::api_keys
