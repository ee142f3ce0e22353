#include "builder.hpp"
#include "list.hpp"

namespace migration {

// Listings count a caller's own documents apart from those of the caller's teams; this
// index keeps that branch off a scan of the whole table.
Migration m20251202_000000_documents_creator_index() {
  using namespace build;
  return {"m20251202_000000_documents_creator_index",
          {
              create_index("idx_knowledge_documents_creator", "knowledge_documents", {"created_by_user_id", "id"}),
          },
          {
              drop_index("idx_knowledge_documents_creator"),
          }};
}

}  // namespace migration
