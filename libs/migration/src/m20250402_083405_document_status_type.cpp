/*
 * Creates the enum type document_status, whose values sort from pending to failed as listed;
 * reverting drops it.
 */
#include "builder.hpp"
#include "list.hpp"

namespace migration {

Migration m20250402_083405_document_status_type() {
  using namespace build;
  return {"m20250402_083405_document_status_type",
          {create_enum("document_status", {"pending", "processing", "completed", "failed"})},
          {drop_type("document_status")}};
}

}  // namespace migration
