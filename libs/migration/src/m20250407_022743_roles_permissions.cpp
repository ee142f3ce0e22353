/*
 * Creates the roles_permissions table and fills it with a fixed set of grants. One parameter list
 * serves both the insert on the way up and the delete on the way down, so the array order and the
 * placeholders in both statements must stay in step.
 */
#include <array>
#include "builder.hpp"
#include "list.hpp"
#include "seaorm_db/migrator.hpp"
namespace migration {
namespace {
// Role then permission for each seeded pair, bound as parameters.
seaorm_db::pg::Params seed_params() {
  // The size of 14 is seven pairs of two strings. If an entry is removed without lowering the
  // size, the array ends in null pointers, and building a std::string from one is undefined
  // behaviour.
  static const std::array<const char*, 14> pairs = {
      "SystemAdministrator", "All",           "TeamManager",   "ManageTeam",      "TeamManager",
      "ManageResources",     "TeamManager",   "ViewResources", "TeamManager",     "ExecutePipelines",
      "Collaborator",        "ViewResources", "Collaborator",  "ExecutePipelines"};
  seaorm_db::pg::Params p;
  // Binding order sets the placeholder numbers: the first pair becomes $1 and $2, and the last,
  // Collaborator with ExecutePipelines, becomes $13 and $14.
  for (const char* v : pairs) p.bind(std::string(v));
  return p;
}
// The text is moved into the returned callable, which must own it because the step runs after this
// function has returned. The parameters are built afresh on each run.
seaorm_db::migrator::Step with_seed(std::string text) {
  return [text = std::move(text)](seaorm_db::migrator::SchemaManager& m) { return m.execute(text, seed_params()); };
}
}  // namespace
}  // namespace migration

namespace migration {

Migration m20250407_022743_roles_permissions() {
  using namespace build;
  // The primary key covers role and permission, so the insert fails if a pair is already present.
  // The delete must come before the table is dropped.
  return {
      "m20250407_022743_roles_permissions",
      {sql(R"SQL(CREATE TABLE IF NOT EXISTS "roles_permissions" ( "role" role NOT NULL, "permission" permission NOT NULL, "created_at" timestamp with time zone NOT NULL DEFAULT CURRENT_TIMESTAMP, "updated_at" timestamp with time zone NOT NULL DEFAULT CURRENT_TIMESTAMP, PRIMARY KEY ("role", "permission") ))SQL"),
       with_seed(
           "INSERT INTO roles_permissions (role, permission) VALUES ($1::role, $2::permission), ($3::role, $4::permission), ($5::role, $6::permission), ($7::role, $8::permission), ($9::role, $10::permission), ($11::role, $12::permission), ($13::role, $14::permission)")},
      {with_seed(
           "DELETE FROM roles_permissions WHERE (role = $1::role and permission = $2::permission) OR (role = $3::role and permission = $4::permission) OR (role = $5::role and permission = $6::permission) OR (role = $7::role and permission = $8::permission) OR (role = $9::role and permission = $10::permission) OR (role = $11::role and permission = $12::permission) OR (role = $13::role and permission = $14::permission);"),
       drop_primary_key("roles_permissions"), drop_table("roles_permissions")}};
}

}  // namespace migration
