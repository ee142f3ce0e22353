#pragma once
// The routes of the user group, one module each; the group's router adds them in its
// order and tags them "Users".
#include <tl/expected.hpp>
#include "seaorm_db/entities/users.hpp"
#include "seaorm_db/pool.hpp"
#include "server/http.hpp"
#include "server/openapi.hpp"

namespace server::routers::users {

struct Route {
  Operation operation;
  Handler handler;
};

namespace delete_ {
Route route();
}  // namespace delete_
namespace update {
Route route();
}  // namespace update
namespace get {
Route route();
}  // namespace get
namespace new_ {
Route route();
}  // namespace new_
namespace list {
Route route();
}  // namespace list
namespace login {
Route route();
}  // namespace login

// Reads a user row by id: the row, none, or the database error's display text.
tl::expected<std::optional<seaorm_db::entities::users::Model>, std::string> find_user(
    const seaorm_db::DatabaseConnection& db, std::int64_t id);

}  // namespace server::routers::users
