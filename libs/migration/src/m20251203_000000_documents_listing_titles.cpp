#include "builder.hpp"
#include "list.hpp"

namespace migration {

// Title searches in listings test every readable document: these copies of the two listing
// indexes also hold the title, so such searches read indexes alone instead of visiting each
// row. They are partial on a condition every title pattern implies, so listings without a
// title pattern keep reading the narrower indexes. A title is at most 255 characters, far
// below the size limit of an index entry.
Migration m20251203_000000_documents_listing_titles() {
  using namespace build;
  return {
      "m20251203_000000_documents_listing_titles",
      {
          sql(R"SQL(CREATE INDEX IF NOT EXISTS "idx_knowledge_documents_creator_titles" ON "knowledge_documents" ("created_by_user_id", "id") INCLUDE ("knowledge_base_id", "status", "doc_type", "source_type", "is_active", "created_at", "updated_at", "processed_at", "title") WHERE "title" IS NOT NULL)SQL"),
          sql(R"SQL(CREATE INDEX IF NOT EXISTS "idx_knowledge_documents_kb_titles" ON "knowledge_documents" ("knowledge_base_id") INCLUDE ("id", "created_by_user_id", "status", "doc_type", "source_type", "is_active", "created_at", "updated_at", "processed_at", "title") WHERE "title" IS NOT NULL)SQL"),
      },
      {
          drop_index("idx_knowledge_documents_kb_titles"),
          drop_index("idx_knowledge_documents_creator_titles"),
      }};
}

}  // namespace migration
