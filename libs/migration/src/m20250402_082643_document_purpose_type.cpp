/*
 * Creates the enum type document_purpose with its six labels; reverting drops it, which PostgreSQL
 * refuses while a column uses it.
 */
#include "builder.hpp"
#include "list.hpp"

namespace migration {

Migration m20250402_082643_document_purpose_type() {
  using namespace build;
  return {"m20250402_082643_document_purpose_type",
          {create_enum("document_purpose",
                       {"knowledge_qa", "long_doc_qa", "summarization", "analysis", "general_qa", "note"})},
          {drop_type("document_purpose")}};
}

}  // namespace migration
