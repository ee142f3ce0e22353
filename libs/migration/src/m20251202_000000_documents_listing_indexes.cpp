#include "builder.hpp"
#include "list.hpp"

namespace migration {

// Listings count a caller's own documents apart from those of the caller's teams. Each
// branch has an index that also holds the columns listings filter on most (times, status,
// types, the active flag), so counting them needs no visit to the rows themselves; title
// patterns are matched through trigrams.
Migration m20251202_000000_documents_listing_indexes() {
  using namespace build;
  return {
      "m20251202_000000_documents_listing_indexes",
      {
          sql(R"SQL(CREATE INDEX IF NOT EXISTS "idx_knowledge_documents_creator" ON "knowledge_documents" ("created_by_user_id", "id") INCLUDE ("knowledge_base_id", "status", "doc_type", "source_type", "is_active", "created_at", "updated_at", "processed_at"))SQL"),
          sql(R"SQL(CREATE INDEX IF NOT EXISTS "idx_knowledge_documents_title_trgm" ON "knowledge_documents" USING GIN ("title" gin_trgm_ops))SQL"),
          sql(R"SQL(CREATE INDEX IF NOT EXISTS "idx_knowledge_documents_kb_listing" ON "knowledge_documents" ("knowledge_base_id") INCLUDE ("id", "created_by_user_id", "status", "doc_type", "source_type", "is_active", "created_at", "updated_at", "processed_at"))SQL"),
      },
      {
          drop_index("idx_knowledge_documents_kb_listing"),
          drop_index("idx_knowledge_documents_title_trgm"),
          drop_index("idx_knowledge_documents_creator"),
      }};
}

}  // namespace migration
