#pragma once
// Permissions of each role (declared; nothing uses it). `permission` is read as its label text.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "seaorm_db/entities/sea_orm_active_enums.hpp"
#include "seaorm_db/entity.hpp"

namespace seaorm_db::entities::roles_permissions {

#define SEAORM_DB_ROLES_PERMISSIONS_COLUMNS(X) \
  X(role, Role) \
  X(permission, std::string) \
  X(created_at, ::seaorm_db::Timestamp) \
  X(updated_at, ::seaorm_db::Timestamp)

SEAORM_DB_ENTITY(roles_permissions, SEAORM_DB_ROLES_PERMISSIONS_COLUMNS, "role", "permission")

// Reads a record from JSON with the strict reader (seaorm_db/json_record.hpp).
tl::expected<Model, std::string> from_json(const ::utils::strict_json::Value& value);

}  // namespace seaorm_db::entities::roles_permissions
