#pragma once
// Named queries over knowledge documents.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "seaorm_db/entities/knowledge_chunks.hpp"
#include "seaorm_db/entities/knowledge_documents.hpp"
#include "seaorm_db/query/common.hpp"

namespace seaorm_db::query::knowledge::documents {

using entities::DocumentPurpose;
using entities::DocumentSource;
using entities::DocumentStatus;
using entities::DocumentType;
using DocumentModel = entities::knowledge_documents::Model;
using ChunkModel = entities::knowledge_chunks::Model;

// A document as the API shows it: no content, metadata or page count; ids as decimal
// text, times as "YYYY-MM-DDTHH:MM:SSZ" (UTC, whole seconds).
struct DocumentDetails {
  std::string id;
  std::string knowledge_base_id;
  std::string title;
  std::optional<std::string> source_path;
  DocumentSource source_type{};
  std::optional<std::string> tmp_path;
  DocumentType doc_type{};
  std::vector<DocumentPurpose> purposes;
  std::string splitter_name;
  std::optional<std::int64_t> file_size;
  std::int32_t token_count = 0;
  std::optional<std::int32_t> chunk_size;
  std::optional<std::int32_t> chunk_overlap;
  std::optional<std::string> hash_md5;
  std::optional<std::vector<std::string>> tags;
  DocumentStatus status{};
  std::optional<std::string> status_message;
  bool is_active = true;
  std::string created_by_user_id;
  std::optional<std::string> processed_at;
  std::string created_at;
  std::string updated_at;

  // Reads the columns named like the fields; NULL in a required field is reported
  // (naming the first such column) only after every column has been read.
  static tl::expected<DocumentDetails, DbErr> from_row(const pg::Row& row);
  nlohmann::ordered_json to_json() const;
  // Writes the 22 members into an enclosing object.
  void write_into(nlohmann::ordered_json& object) const;
  static nlohmann::ordered_json openapi_schema();
  // ("DocumentSource", ...), ("DocumentType", ...), ("DocumentPurpose", ...), ("DocumentStatus", ...).
  static void dependent_schemas(std::vector<std::pair<std::string, nlohmann::ordered_json>>& out);
};

struct DocInfo {
  std::optional<std::string> source_path;
  DocumentType doc_type{};
  std::optional<std::string> tmp_path;
  std::string title;
  std::optional<std::string> hash_md5;
  std::optional<std::int64_t> file_size;
};

struct DocumentsQuery {
  // Look-ups.
  static Result<std::vector<DocumentDetails>> select_details_by_ids(const DatabaseConnection& db,
                                                                    const std::vector<std::int64_t>& ids);
  static Result<std::vector<DocumentModel>> select_by_hash_md5(const DatabaseConnection& db, const std::string& hash,
                                                               std::int64_t knowledge_base_id);
  static Result<std::vector<DocumentModel>> select_by_hash_md5s(const DatabaseConnection& db,
                                                                const std::vector<std::string>& hashes,
                                                                std::int64_t knowledge_base_id);
  // The document's knowledge base and that base's team; none when either row is missing.
  static Result<std::optional<std::pair<std::int64_t, std::int64_t>>> select_base_and_team_by_id(
      const DatabaseConnection& db, std::int64_t document_id);
  // (document id, its creator) for those of `ids` that have a row.
  static Result<std::vector<std::pair<std::int64_t, std::int64_t>>> select_creators_by_ids(
      const DatabaseConnection& db, const std::vector<std::int64_t>& ids);
  static Result<DocInfo> select_doc_info_by_id(const DatabaseConnection& db, std::int64_t knowledge_document_id);
  // On the shared connection (get_db), or on the one given.
  static Result<DocumentModel> select_document_content_by_id(std::int64_t knowledge_document_id);
  static Result<DocumentModel> select_document_content_by_id(const DatabaseConnection& db,
                                                             std::int64_t knowledge_document_id);
  static Result<std::optional<std::pair<DocumentModel, ChunkModel>>> get_with_chunk_by_chunk_id(
      const DatabaseConnection& db, std::int64_t chunk_id);

  // Page JSON and trees.
  static Result<std::vector<pg::Json>> query_jsonb_array(const DatabaseConnection& db, std::int64_t document_id,
                                                         std::int32_t page_no, const std::string& array_field,
                                                         const std::string& metadata_key);
  // Documents of the listed bases and every base below them; safe against parent cycles.
  static Result<std::vector<std::int64_t>> ids_by_kb_id_recursive(const DatabaseConnection& db,
                                                                  const std::vector<std::int64_t>& kb_ids);

  // Status changes, each leaving history rows.
  static Result<void> update_documents_by_id(const DatabaseConnection& db, std::int64_t knowledge_document_id,
                                             DocumentStatus status, const std::optional<std::string>& status_msg,
                                             const pg::Json& metadata);
  // The same in the caller's transaction.
  static Result<void> update_documents_by_id(Session& tx, std::int64_t knowledge_document_id, DocumentStatus status,
                                             const std::optional<std::string>& status_msg, const pg::Json& metadata);
  static Result<void> set_kb_doc_status_by_ids(const DatabaseConnection& db, const std::vector<std::int64_t>& ids,
                                               DocumentStatus status, const std::optional<std::string>& status_msg,
                                               const pg::Json& metadata);

  // Purposes and clean-up.
  // Adds purposes in one statement: the stored list becomes the sorted distinct union.
  static Result<void> update_purpose(const DatabaseConnection& db, const std::vector<DocumentPurpose>& target_purpose,
                                     std::int64_t document_id);
  // The same union for every listed document, in one statement.
  static Result<void> update_purpose_by_ids(const DatabaseConnection& db,
                                            const std::vector<DocumentPurpose>& target_purpose,
                                            const std::vector<std::int64_t>& ids);
  static Result<void> delete_by_status_and_root_kb_id(const DatabaseConnection& db, std::int64_t knowledge_base_id,
                                                      const std::vector<DocumentStatus>& status);

  // Parsed content: `content` (kept when absent), token count, page count (NULL when
  // absent), `metadata` replaced whole (NULL when absent) and `processed_at` = now, in
  // the caller's transaction. No matching row is not an error.
  static Result<void> update_doc_content_by_id(Session& tx, std::int64_t document_id,
                                               const std::optional<std::string>& content, std::int32_t token_count,
                                               std::optional<std::int32_t> total_pages,
                                               const std::optional<pg::Json>& metadata);
  // The same with `metadata` given as its JSON text (NULL when absent), taken over rather
  // than copied: a large document's tree is hundreds of megabytes of it.
  static Result<void> update_doc_content_with_metadata_text(Session& tx, std::int64_t document_id,
                                                            const std::optional<std::string>& content,
                                                            std::int32_t token_count,
                                                            std::optional<std::int32_t> total_pages,
                                                            pg::Text metadata_json);

  // Processing and folder sync.
  static Result<void> update_document_tmp_path(std::int64_t knowledge_document_id, const std::string& tmp_path);
  static Result<void> update_document_tmp_path(const DatabaseConnection& db, std::int64_t knowledge_document_id,
                                               const std::string& tmp_path);
  // A failed document taken over by a new upload of its bytes: the name, kind and stored
  // paths become those of the file now added. In the caller's transaction, whose later
  // writes then find the row; false when the document is gone.
  static Result<bool> update_file_by_id(Session& tx, std::int64_t knowledge_document_id,
                                        const std::string& title, DocumentType doc_type,
                                        const std::optional<std::string>& source_path, const std::string& tmp_path);
  // The working file is served as `served_path`: `tmp_path` takes it, and so does
  // `source_path`, except for a document of a synced folder, which keeps its file's own
  // path (the folder comparison reads it).
  static Result<void> update_document_served_path(const DatabaseConnection& db, std::int64_t knowledge_document_id,
                                                  const std::string& served_path);
  // Newest first, ties broken by id.
  static Result<std::vector<DocumentModel>> select_by_base_id_and_status(const DatabaseConnection& db,
                                                                         std::int64_t knowledge_base_id,
                                                                         const std::vector<DocumentStatus>& status,
                                                                         std::uint64_t page_size, std::uint64_t page);
  static Result<std::pair<DocumentStatus, std::int64_t>> select_status_by_id(const DatabaseConnection& db,
                                                                             std::int64_t document_id);
  // A synced document's updates: one document (each folder's copy of a file is a document
  // of its own), reached only inside the tree of the sync run's root base, and moved only
  // to a base of that tree.
  static Result<void> update_source_path_and_base_id_by_id(const DatabaseConnection& db, std::int64_t root_id,
                                                           const std::string& source_path,
                                                           std::int64_t knowledge_base_id, std::int64_t document_id);
  static Result<void> update_doc_title_by_id(const DatabaseConnection& db, std::int64_t root_id,
                                             const std::string& title, std::int64_t document_id);
};

}  // namespace seaorm_db::query::knowledge::documents
