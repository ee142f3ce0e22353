/*
 * Reads team memberships in three ways: the teams of one user, the members of several teams, and
 * the teams two users share. Inactive memberships are left out of all three. The first two join
 * team_users with one other table and have read_pairs split each row into a membership and its
 * partner; the third joins team_users with itself and decodes the rows into SharedTeams.
 */
#include "seaorm_db/query/team_users.hpp"

namespace seaorm_db::query::team_users {

namespace {

// The query must select the membership's columns under A_ and the other entity's under B_. A
// failed query is passed on as its error, and one row that cannot be decoded fails the whole read.
template <class Other>
tl::expected<std::vector<std::pair<Membership, std::optional<typename Other::Model>>>, DbErr> read_pairs(
    tl::expected<pg::Result, DbErr> r) {
  if (!r) return tl::unexpected(r.error());
  std::vector<std::pair<Membership, std::optional<typename Other::Model>>> out;
  for (int i = 0; i < r->rows(); ++i) {
    auto m = entities::team_users::Ops::from_row(r->row(i).with_prefix("A_"));
    if (!m) return tl::unexpected(m.error());
    auto o = Other::Ops::from_row(r->row(i).with_prefix("B_"));
    if (!o) return tl::unexpected(o.error());
    // The second half is optional by type only: both queries use inner joins, so it is filled in
    // each pair.
    out.emplace_back(std::move(*m), std::move(*o));
  }
  return out;
}

// Wraps an entity's namespace in a type, since a namespace cannot be a template argument.
struct TeamsE {
  using Ops = entities::teams::Ops;
  using Model = entities::teams::Model;
};
struct UsersE {
  using Ops = entities::users::Ops;
  using Model = entities::users::Model;
};

}  // namespace

tl::expected<SharedTeams, DbErr> SharedTeams::from_row(const pg::Row& row) {
  SharedTeams s;
  auto t = row.get<std::int64_t>("team_id");
  if (!t) return tl::unexpected(t.error());
  auto a = row.get<std::int64_t>("user1_id");
  if (!a) return tl::unexpected(a.error());
  auto b = row.get<std::int64_t>("user2_id");
  if (!b) return tl::unexpected(b.error());
  auto roles = row.get<std::vector<entities::Role>>("user2_roles");
  if (!roles) return tl::unexpected(roles.error());
  // Filled by position, so the values must follow the order in which SharedTeams declares its
  // members.
  return SharedTeams{*t, *a, *b, std::move(*roles)};
}

Result<std::vector<std::pair<Membership, std::optional<entities::teams::Model>>>> TeamUserQuery::get_user_teams(
    const DatabaseConnection& db, std::int64_t user_id) {
  pg::Params p;
  std::string sql = "SELECT " + entities::team_users::Ops::select_list("team_users", "A_") + ", " +
                    entities::teams::Ops::select_list("teams", "B_") +
                    " FROM team_users INNER JOIN teams ON team_users.team_id = teams.id WHERE team_users.user_id = " +
                    p.add(user_id) + " AND team_users.is_active = true";
  return wrapped_then_logged(read_pairs<TeamsE>(db.query(sql, p)));
}

Result<std::vector<std::pair<Membership, std::optional<entities::users::Model>>>> TeamUserQuery::get_member_by_team_ids(
    const DatabaseConnection& db, const std::vector<std::int64_t>& team_ids) {
  pg::Params p;
  // A user who belongs to two of the teams comes back twice, once with each membership.
  std::string sql =
      "SELECT " + entities::team_users::Ops::select_list("team_users", "A_") + ", " +
      entities::users::Ops::select_list("users", "B_") +
      " FROM team_users INNER JOIN users ON team_users.user_id = users.id WHERE team_users.team_id = ANY(" +
      p.add(team_ids) + "::bigint[]) AND team_users.is_active = true";
  return wrapped_then_logged(read_pairs<UsersE>(db.query(sql, p)));
}

// Gives one entry for each team in which both users are active. Passing the same id twice gives
// that user's own active teams.
Result<std::vector<SharedTeams>> TeamUserQuery::get_shared_teams(const DatabaseConnection& db, std::int64_t user_id,
                                                                 std::int64_t created_by_user_id) {
  pg::Params p;
  // The creator is bound first and so becomes user1, the reverse of the parameter order. The roles
  // returned are therefore those of user_id; swapping the binds would return the creator's.
  p.bind(created_by_user_id).bind(user_id);
  const char* sql =
      "\nSELECT\n    t1.team_id,\n    t1.user_id as user1_id,\n    t2.user_id as user2_id,\n"
      "    t2.roles::text[] as user2_roles\nFROM team_users t1\nJOIN team_users t2 ON t1.team_id = t2.team_id\n"
      "WHERE\n    t1.user_id = $1\n    AND t2.user_id = $2\n    AND t1.is_active = TRUE\n    AND t2.is_active = TRUE\n";
  auto r = logged_then_wrapped(db.query(sql, p));
  if (!r) return tl::unexpected(r.error());
  std::vector<SharedTeams> out;
  for (int i = 0; i < r->rows(); ++i)
    if (auto s = SharedTeams::from_row(r->row(i))) out.push_back(std::move(*s));
  return out;
}

}  // namespace seaorm_db::query::team_users
