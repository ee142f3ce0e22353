/*
 * Generates the record types and SQL operations for the users table and declares a JSON reader for
 * its Model.
 */
#pragma once
// Accounts.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "seaorm_db/entities/sea_orm_active_enums.hpp"
#include "seaorm_db/entity.hpp"

namespace seaorm_db::entities::users {

// Optional types also decide what the JSON reader accepts: an object without `name` reads as
// nullopt, while one without `system_admin` fails with "missing field `system_admin`".
#define SEAORM_DB_USERS_COLUMNS(X) \
  X(id, std::int64_t) \
  X(name, std::optional<std::string>) \
  X(system_admin, bool) \
  X(password, std::optional<std::string>) \
  X(created_at, ::seaorm_db::Timestamp) \
  X(updated_at, ::seaorm_db::Timestamp)

SEAORM_DB_ENTITY(users, SEAORM_DB_USERS_COLUMNS, "id")

// Reads a record from JSON with the strict reader (seaorm_db/json_record.hpp).
tl::expected<Model, std::string> from_json(const ::utils::strict_json::Value& value);

}  // namespace seaorm_db::entities::users
