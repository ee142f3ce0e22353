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

namespace get { Route route(); }     // GET "/info/{api_key_id}"
namespace update { Route route(); }  // PUT "/update/{api_key_id}"
namespace delete_ { Route route(); } // DELETE "/delete/{api_key_id}"
namespace new_ { Route route(); }    // POST "/new"
namespace list { Route route(); }    // GET "/list"

// The key-name rule: at least 3 characters (code points, blanks included); the failure
// carries "min" and the offered name.
std::optional<request::validation::Failure> validate_key_name(const std::string& name);

}  // namespace server::routers::api_keys
