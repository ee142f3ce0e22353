/*
 * Creates the enum type permission; its labels are case-sensitive, so SQL must write 'ManageTeam'
 * exactly so. Reverting drops it.
 */
#include "builder.hpp"
#include "list.hpp"

namespace migration {

Migration m20250402_084310_permission_type() {
  using namespace build;
  return {"m20250402_084310_permission_type",
          {create_enum("permission", {"All", "ManageTeam", "ManageResources", "ViewResources", "ExecutePipelines"})},
          {drop_type("permission")}};
}

}  // namespace migration
