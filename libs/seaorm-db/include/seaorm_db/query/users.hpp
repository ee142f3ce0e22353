/*
 * Looks a user up by name; a name that no row has gives an empty optional, kept apart from a
 * database error.
 */
#pragma once
#include <optional>
#include <string>

#include "seaorm_db/entities/users.hpp"
#include "seaorm_db/query/common.hpp"

namespace seaorm_db::query::users {

struct UserQuery {
  // Exact, case-sensitive name match.
  static Result<std::optional<entities::users::Model>> select_by_name(const DatabaseConnection& db,
                                                                      const std::string& name);
};

}  // namespace seaorm_db::query::users
