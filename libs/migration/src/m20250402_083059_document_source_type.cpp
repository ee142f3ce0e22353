/*
 * Creates the enum type document_source, named without the migration's _type suffix, and drops it
 * again on revert.
 */
#include "builder.hpp"
#include "list.hpp"

namespace migration {

Migration m20250402_083059_document_source_type() {
  using namespace build;
  return {"m20250402_083059_document_source_type",
          {create_enum("document_source", {"file_upload", "web_scrape", "api_input", "email", "chat", "note"})},
          {drop_type("document_source")}};
}

}  // namespace migration
