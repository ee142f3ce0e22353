/*
 * Installs the SQL functions that answer who the current application user is and which teams and
 * users that person may see, with a down step that removes them. The other functions build on
 * current_app_user(), which reads a setting the application puts on the database session.
 */
#include "builder.hpp"
#include "list.hpp"

namespace migration {

// The order of the up steps matters: PostgreSQL checks the body of a LANGUAGE SQL function when it
// is created, so current_app_user() has to exist before the functions that call it.
Migration m20250407_063952_rls_setup() {
  using namespace build;
  // With its second argument false, current_setting raises an error when the user id was never
  // set, so a forgotten setting fails loudly instead of matching nobody. A user id with no users
  // row makes is_app_user_sys_admin() null, which IF treats as not true, so the membership branch
  // runs. A non-admin without an active membership gets an empty set from
  // get_users_for_app_user(), not even their own id.
  return {
      "m20250407_063952_rls_setup",
      {sql(R"SQL(CREATE OR REPLACE FUNCTION current_app_user() RETURNS INTEGER AS $$
  SELECT current_setting('row_level_security.user_id', false)::integer
$$ LANGUAGE SQL;
COMMENT ON FUNCTION current_app_user() IS 'This needs to be set by the application before accessing the database.';)SQL"),
       sql(R"SQL(CREATE OR REPLACE FUNCTION is_app_user_sys_admin() RETURNS BOOLEAN AS $$
  SELECT COALESCE(system_admin, false) FROM users WHERE id = current_app_user() LIMIT 1
$$ LANGUAGE SQL;
COMMENT ON FUNCTION is_app_user_sys_admin() IS 'Is the current user a sys admin?';)SQL"),
       sql(R"SQL(CREATE OR REPLACE FUNCTION get_teams_for_app_user() RETURNS SETOF INTEGER AS $$
DECLARE
  is_sys_admin BOOLEAN;
BEGIN
  is_sys_admin := is_app_user_sys_admin();
  IF is_sys_admin THEN
    RETURN QUERY SELECT DISTINCT id::integer FROM teams;
  ELSE
    RETURN QUERY SELECT DISTINCT team_id::integer FROM team_users WHERE user_id = current_app_user() AND is_active = true;
  END IF;
END;
$$ LANGUAGE plpgsql SECURITY DEFINER;
COMMENT ON FUNCTION get_teams_for_app_user() IS 'All the teams a user has been invited to or all teams for sys admin.';)SQL"),
       sql(R"SQL(CREATE OR REPLACE FUNCTION get_teams_app_user_created() RETURNS SETOF INTEGER AS $$
  SELECT DISTINCT id::integer FROM teams WHERE created_by_user_id = current_app_user()
$$ LANGUAGE SQL SECURITY DEFINER;
COMMENT ON FUNCTION get_teams_app_user_created() IS 'All the teams a user created.';)SQL"),
       sql(R"SQL(CREATE OR REPLACE FUNCTION get_users_for_app_user() RETURNS SETOF INTEGER AS $$
DECLARE
  is_sys_admin BOOLEAN;
BEGIN
  is_sys_admin := is_app_user_sys_admin();
  IF is_sys_admin THEN
    RETURN QUERY SELECT DISTINCT id::integer FROM users;
  ELSE
    RETURN QUERY SELECT DISTINCT tu.user_id::integer FROM team_users tu WHERE tu.team_id IN (SELECT get_teams_for_app_user()) AND tu.is_active = true;
  END IF;
END;
$$ LANGUAGE plpgsql SECURITY DEFINER;
COMMENT ON FUNCTION get_users_for_app_user() IS 'All the users from all the teams this user has been invited to.';)SQL")},
      {sql(
          R"SQL(DROP FUNCTION IF EXISTS get_users_for_app_user(); DROP FUNCTION IF EXISTS get_teams_app_user_created(); DROP FUNCTION IF EXISTS get_teams_for_app_user(); DROP FUNCTION IF EXISTS is_app_user_sys_admin(); DROP FUNCTION IF EXISTS current_app_user();)SQL")}};
}

}  // namespace migration
