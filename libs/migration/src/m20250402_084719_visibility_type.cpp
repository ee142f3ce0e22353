/*
 * Creates the enum type visibility, sorting from Everyone to Private as listed, and drops it on
 * revert.
 */
#include "builder.hpp"
#include "list.hpp"

namespace migration {

Migration m20250402_084719_visibility_type() {
  using namespace build;
  return {"m20250402_084719_visibility_type",
          {create_enum("visibility", {"Everyone", "Team", "Private"})},
          {drop_type("visibility")}};
}

}  // namespace migration
