#pragma once
#include <optional>
#include <utility>
#include <vector>

#include "seaorm_db/entities/team_users.hpp"
#include "seaorm_db/entities/teams.hpp"
#include "seaorm_db/entities/users.hpp"
#include "seaorm_db/query/common.hpp"

namespace seaorm_db::query::team_users {

// A team in which two users are both active members, with the second user's roles there.
struct SharedTeams {
  std::int64_t team_id = 0;
  std::int64_t user1_id = 0;
  std::int64_t user2_id = 0;
  std::vector<entities::Role> user2_roles;
  static tl::expected<SharedTeams, DbErr> from_row(const pg::Row& row);
};

using Membership = entities::team_users::Model;

struct TeamUserQuery {
  static Result<std::vector<std::pair<Membership, std::optional<entities::teams::Model>>>> get_user_teams(
      const DatabaseConnection& db, std::int64_t user_id);
  static Result<std::vector<std::pair<Membership, std::optional<entities::users::Model>>>> get_member_by_team_ids(
      const DatabaseConnection& db, const std::vector<std::int64_t>& team_id);
  // Rows have user1_id = created_by_user_id and user2_id = user_id; unreadable rows are skipped.
  static Result<std::vector<SharedTeams>> get_shared_teams(const DatabaseConnection& db, std::int64_t user_id,
                                                           std::int64_t created_by_user_id);
};

}  // namespace seaorm_db::query::team_users
