/*
 * Creates the enum type document_type with nine labels; a column of this type rejects any other
 * value. Reverting drops it.
 */
#include "builder.hpp"
#include "list.hpp"

namespace migration {

Migration m20250402_083655_document_type() {
  using namespace build;
  return {"m20250402_083655_document_type",
          {create_enum("document_type",
                       {"text", "markdown", "pdf", "html", "doc", "sheet", "presentation", "code", "csv"})},
          {drop_type("document_type")}};
}

}  // namespace migration
