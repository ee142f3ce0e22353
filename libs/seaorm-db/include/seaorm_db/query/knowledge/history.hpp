/*
 * Declares the inserts that add a status row, with its message and metadata, to a document's
 * history. Two overloads take a single document, on a connection or inside the caller's
 * transaction; the list form serves many documents at once and takes `metadata` before
 * `status_msg`, the reverse of the other two.
 */
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "seaorm_db/entities/knowledge_document_history.hpp"
#include "seaorm_db/query/common.hpp"

namespace seaorm_db::query::knowledge::history {

using entities::DocumentStatus;

struct DocumentHistoryQuery {
  // Takes no part in a transaction the caller has open on a Session, so a rollback there does not
  // remove this row.
  static Result<void> insert_knowledge_document_history(const DatabaseConnection& db,
                                                        std::int64_t knowledge_document_id, DocumentStatus status,
                                                        const std::optional<std::string>& status_msg,
                                                        const pg::Json& metadata);
  // The same in the caller's transaction.
  static Result<void> insert_knowledge_document_history(Session& tx, std::int64_t knowledge_document_id,
                                                        DocumentStatus status,
                                                        const std::optional<std::string>& status_msg,
                                                        const pg::Json& metadata);
  // One row per id (duplicates included), one statement.
  static Result<void> insert_kb_doc_historys(const DatabaseConnection& db, const std::vector<std::int64_t>& kb_doc_ids,
                                             DocumentStatus status, const pg::Json& metadata,
                                             const std::optional<std::string>& status_msg);
};

}  // namespace seaorm_db::query::knowledge::history
