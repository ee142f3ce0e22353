/*
 * Seeds the Admin user, a default team and the membership that joins them, and removes them again
 * on the way down.
 */
#include "builder.hpp"
#include "list.hpp"
#include "seaorm_db/migrator.hpp"

namespace migration {
namespace {
// All three inserts are one statement, each taking its ids from the one before. If a user named
// Admin exists, DO NOTHING returns no row, so no team and no membership are made either.
seaorm_db::migrator::Step seed_admin() {
  return [](seaorm_db::migrator::SchemaManager& m) {
    seaorm_db::pg::Params p;
    // Read when the step runs, not when the migration list is built.
    auto hash = admin_password_hash();
    // An empty hash is bound as a default Text, not as an empty string.
    p.bind_text(hash.empty() ? seaorm_db::pg::Text{} : seaorm_db::pg::Text{hash});
    return m.execute(
        "WITH inserted_user AS (INSERT INTO users (name, password) VALUES ('Admin', $1) ON CONFLICT (name) DO NOTHING "
        "RETURNING id AS admin_id), inserted_team AS (INSERT INTO teams (name, description, created_by_user_id, is_default) "
        "SELECT 'Admin Team', 'Default team for admin user', admin_id, true FROM inserted_user RETURNING id AS team_id) "
        "INSERT INTO team_users (user_id, team_id, roles) SELECT admin_id, team_id, ARRAY['SystemAdministrator']::role[] "
        "FROM inserted_user, inserted_team",
        p);
  };
}
}  // namespace
}  // namespace migration

namespace migration {

// Down deletes the membership first, then the team, then the user, because each earlier row holds
// ids of the later ones.
Migration m20250407_075103_add_admin_user() {
  using namespace build;
  return {
      "m20250407_075103_add_admin_user",
      {seed_admin()},
      {sql(R"SQL(DELETE FROM team_users WHERE user_id = 1 AND roles = '{SystemAdministrator}' AND team_id IN (SELECT id FROM teams WHERE name = 'Admin Team' AND is_default = true);)SQL"),
       sql(R"SQL(DELETE FROM teams WHERE name = 'Admin Team' AND is_default = true;)SQL"),
       sql(R"SQL(DELETE FROM users WHERE name = 'Admin';)SQL")}};
}

}  // namespace migration
