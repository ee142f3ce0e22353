/*
 * Creates the enum type role with three case-sensitive labels, and drops the type again on revert.
 */
#include "builder.hpp"
#include "list.hpp"

namespace migration {

Migration m20250402_084616_role_type() {
  using namespace build;
  return {"m20250402_084616_role_type",
          {create_enum("role", {"SystemAdministrator", "TeamManager", "Collaborator"})},
          {drop_type("role")}};
}

}  // namespace migration
