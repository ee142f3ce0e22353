/*
 * Creates the enum type message_status, named without the migration's _type suffix, and drops it
 * on revert.
 */
#include "builder.hpp"
#include "list.hpp"

namespace migration {

Migration m20250402_083934_message_status_type() {
  using namespace build;
  return {"m20250402_083934_message_status_type",
          {create_enum("message_status", {"started", "completed", "failed", "cancelled"})},
          {drop_type("message_status")}};
}

}  // namespace migration
