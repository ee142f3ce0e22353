#pragma once
// The routes of the user group, one module each; the group's router adds them in its
// order and tags them "Users".
#include "server/http.hpp"
#include "server/openapi.hpp"
#include "seaorm_db/entities/users.hpp"
#include "seaorm_db/pool.hpp"
#include <tl/expected.hpp>

namespace server::routers::users {

struct Route {
  Operation operation;
  Handler handler;
};

namespace delete_ { Route route(); }  // DELETE "/delete/{user_id}"
namespace update { Route route(); }   // PUT "/update/{user_id}"
namespace get { Route route(); }      // GET "/info/{user_id}"
namespace new_ { Route route(); }     // POST "/new"
namespace list { Route route(); }     // GET "/list"
namespace login { Route route(); }    // POST "/auth/login"

// Reads a user row by id: the row, none, or the database error's display text.
tl::expected<std::optional<seaorm_db::entities::users::Model>, std::string> find_user(
    const seaorm_db::DatabaseConnection& db, std::int64_t id);

}  // namespace server::routers::users
