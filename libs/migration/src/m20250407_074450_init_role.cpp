#include "builder.hpp"
#include "list.hpp"
#include "seaorm_db/migrator.hpp"

namespace migration {
namespace {
// Roles belong to the whole server: several databases of one server may be migrated at
// once, so a role created meanwhile by another run is not an error.
seaorm_db::migrator::Step create_login_role(std::string role) {
  return [role = std::move(role)](seaorm_db::migrator::SchemaManager& m) {
    return m.execute("DO $$ BEGIN IF NOT EXISTS (SELECT FROM pg_catalog.pg_roles WHERE rolname = '" + role +
                     "') THEN CREATE ROLE " + role + " LOGIN PASSWORD " + m.quote_literal(db_role_password()) +
                     "; END IF; EXCEPTION WHEN duplicate_object OR unique_violation THEN NULL; END $$;");
  };
}
}  // namespace
}  // namespace migration

namespace migration {

Migration m20250407_074450_init_role() {
  using namespace build;
  return {
      "m20250407_074450_init_role",
      {sql(R"SQL(CREATE OR REPLACE FUNCTION updated_at(_tbl regclass) RETURNS VOID AS $$
BEGIN
  EXECUTE format('CREATE TRIGGER set_updated_at BEFORE UPDATE ON %s FOR EACH ROW EXECUTE PROCEDURE set_updated_at()', _tbl);
END;
$$ LANGUAGE plpgsql;)SQL"),
       create_login_role("dunmarsh_application"), create_login_role("dunmarsh_readonly"),
       sql(std::string("GRANT SELECT ON ") + seaorm_db::migrator::kHistoryTable + " TO dunmarsh_readonly;")},
      {sql(R"SQL(DROP FUNCTION IF EXISTS updated_at(_tbl regclass);)SQL"),
       // A role that another database of the same server still uses stays; up reuses it.
       sql(R"SQL(DROP OWNED BY dunmarsh_application; DROP OWNED BY dunmarsh_readonly; DO $$ BEGIN DROP USER IF EXISTS dunmarsh_application; EXCEPTION WHEN dependent_objects_still_exist THEN NULL; END $$; DO $$ BEGIN DROP USER IF EXISTS dunmarsh_readonly; EXCEPTION WHEN dependent_objects_still_exist THEN NULL; END $$;)SQL")}};
}

}  // namespace migration
