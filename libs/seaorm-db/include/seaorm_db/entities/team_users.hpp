#pragma once
// Membership of a user in a team, with the roles held there.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "seaorm_db/entities/sea_orm_active_enums.hpp"
#include "seaorm_db/entity.hpp"

namespace seaorm_db::entities::team_users {

#define SEAORM_DB_TEAM_USERS_COLUMNS(X) \
  X(user_id, std::int64_t) \
  X(team_id, std::int64_t) \
  X(roles, std::vector<Role>) \
  X(is_active, bool) \
  X(joined_at, ::seaorm_db::Timestamp) \
  X(created_at, ::seaorm_db::Timestamp) \
  X(updated_at, ::seaorm_db::Timestamp)

SEAORM_DB_ENTITY(team_users, SEAORM_DB_TEAM_USERS_COLUMNS, "user_id", "team_id")

}  // namespace seaorm_db::entities::team_users
