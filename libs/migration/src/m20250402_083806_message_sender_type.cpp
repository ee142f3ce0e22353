/*
 * Creates the enum type message_sender_type, which keeps the _type suffix in the database, and
 * drops it on revert.
 */
#include "builder.hpp"
#include "list.hpp"

namespace migration {

Migration m20250402_083806_message_sender_type() {
  using namespace build;
  return {"m20250402_083806_message_sender_type",
          {create_enum("message_sender_type", {"human", "assistant", "system", "tool"})},
          {drop_type("message_sender_type")}};
}

}  // namespace migration
