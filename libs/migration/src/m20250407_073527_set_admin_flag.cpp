/*
 * Makes the first user ever inserted a system administrator, through a trigger on users.
 */
#include "builder.hpp"
#include "list.hpp"

namespace migration {

// This has to run before the migration that seeds the Admin user, so that the seeded row gets the
// flag.
Migration m20250407_073527_set_admin_flag() {
  using namespace build;
  // AFTER INSERT means the count already includes the new row, hence the test for 1, and the
  // UPDATE without WHERE can touch only that row.
  return {
      "m20250407_073527_set_admin_flag",
      {sql(R"SQL(CREATE OR REPLACE FUNCTION set_first_user_as_admin() RETURNS TRIGGER AS $$
DECLARE
  user_count INTEGER;
BEGIN
  SELECT COUNT(*) INTO user_count FROM users;
  RAISE NOTICE 'Got Users (%)', user_count;
  IF user_count = 1 THEN
    UPDATE users SET system_admin = TRUE;
  END IF;
  RETURN NEW;
END;
$$ LANGUAGE plpgsql SECURITY DEFINER;)SQL"),
       sql(R"SQL(CREATE TRIGGER set_admin_flag AFTER INSERT ON users FOR EACH ROW EXECUTE FUNCTION set_first_user_as_admin();)SQL")},
      {sql(R"SQL(DROP TRIGGER IF EXISTS set_admin_flag ON users;)SQL"),
       sql(R"SQL(DROP FUNCTION IF EXISTS set_first_user_as_admin;)SQL")}};
}

}  // namespace migration
