/*
 * Defines the knowledge_document_outlines table, which keeps a document's outline as a jsonb value
 * along with the user who made it. It can only be built once knowledge_documents and users exist.
 */
#include "builder.hpp"
#include "list.hpp"

namespace migration {

// The outlines column has no default, so an insert must supply it. The schema doesn't limit a
// document to one outline, so readers have to be ready for several rows.
Migration m20250407_032838_knowledge_document_outlines() {
  using namespace build;
  // The two foreign keys act differently on delete: removing the document removes its outlines,
  // while removing the creating user is refused as long as an outline names them.
  return {
      "m20250407_032838_knowledge_document_outlines",
      {sql(R"SQL(CREATE TABLE IF NOT EXISTS "knowledge_document_outlines" ( "id" bigserial NOT NULL PRIMARY KEY, "document_id" bigint NOT NULL, "outlines" jsonb NOT NULL, "created_by_user_id" bigint NOT NULL, "created_at" timestamp with time zone NOT NULL DEFAULT CURRENT_TIMESTAMP, "updated_at" timestamp with time zone NOT NULL DEFAULT CURRENT_TIMESTAMP, CONSTRAINT "fk_knowledge_document_outlines_document" FOREIGN KEY ("document_id") REFERENCES "knowledge_documents" ("id") ON DELETE CASCADE, CONSTRAINT "fk_knowledge_document_outlines_created_by" FOREIGN KEY ("created_by_user_id") REFERENCES "users" ("id") ON DELETE RESTRICT ))SQL"),
       create_index("idx_knowledge_document_outlines_doc", "knowledge_document_outlines", {"document_id"}),
       create_index("idx_knowledge_document_outlines_created_by", "knowledge_document_outlines",
                    {"created_by_user_id"})},
      {drop_foreign_key("knowledge_document_outlines", "fk_knowledge_document_outlines_document"),
       drop_foreign_key("knowledge_document_outlines", "fk_knowledge_document_outlines_created_by"),
       drop_index("idx_knowledge_document_outlines_doc"), drop_index("idx_knowledge_document_outlines_created_by"),
       drop_primary_key("knowledge_document_outlines"), drop_table("knowledge_document_outlines")}};
}

}  // namespace migration
