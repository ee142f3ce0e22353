/*
 * Turns one column list into the Model and ActiveModel records and the Entity traits, from which
 * Ops builds the SQL for this table.
 */
#pragma once
// Documents of a knowledge base.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "seaorm_db/entities/sea_orm_active_enums.hpp"
#include "seaorm_db/entity.hpp"

namespace seaorm_db::entities::knowledge_documents {

// Each name becomes a struct member, a quoted SQL column and a JSON key, so a rename must match
// the table; the order here sets the order of the SELECT list and JSON keys.
#define SEAORM_DB_KNOWLEDGE_DOCUMENTS_COLUMNS(X) \
  X(id, std::int64_t) \
  X(knowledge_base_id, std::int64_t) \
  X(title, std::string) \
  X(content, std::optional<std::string>) \
  X(source_path, std::optional<std::string>) \
  X(source_type, DocumentSource) \
  X(doc_type, DocumentType) \
  X(purposes, std::vector<DocumentPurpose>) \
  X(status, DocumentStatus) \
  X(status_message, std::optional<std::string>) \
  X(metadata, ::seaorm_db::pg::Json) \
  X(splitter_name, std::string) \
  X(chunk_size, std::optional<std::int32_t>) \
  X(token_count, std::int32_t) \
  X(chunk_overlap, std::optional<std::int32_t>) \
  X(file_size, std::optional<std::int64_t>) \
  X(hash_md5, std::optional<std::string>) \
  X(tags, std::optional<std::vector<std::string>>) \
  X(total_pages, std::optional<std::int32_t>) \
  X(processed_at, std::optional<::seaorm_db::Timestamp>) \
  X(is_active, bool) \
  X(created_by_user_id, std::int64_t) \
  X(created_at, ::seaorm_db::Timestamp) \
  X(updated_at, ::seaorm_db::Timestamp) \
  X(tmp_path, std::optional<std::string>)

// Ops::save inserts while the `id` slot is unset and otherwise updates, with `id` in the WHERE
// clause and never in SET.
SEAORM_DB_ENTITY(knowledge_documents, SEAORM_DB_KNOWLEDGE_DOCUMENTS_COLUMNS, "id")

}  // namespace seaorm_db::entities::knowledge_documents
