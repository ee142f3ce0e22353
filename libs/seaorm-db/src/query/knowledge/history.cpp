/*
 * Appends status changes to knowledge_document_history, for one document or for a whole list. The
 * two single-document methods differ only in what they run on, the pool or an open transaction,
 * and share one template for the SQL. The list form builds a statement of its own and runs on the
 * pool.
 */
#include "seaorm_db/query/knowledge/history.hpp"

#include "tracing/tracing.hpp"

namespace seaorm_db::query::knowledge::history {

constexpr const char* kTarget = "seaorm_db::query::knowledge::history";

namespace {

// On the pool or in a caller's transaction.
template <class Connection>
Result<void> insert_history(Connection& db, std::int64_t id, DocumentStatus status,
                            const std::optional<std::string>& msg, const pg::Json& metadata) {
  TRACE_DEBUG(kTarget, "[db] [update_document_status] Recording status change in history. doc_id: {}", id);
  pg::Params p;
  // Each p.add binds a value and gives back the text that stands for it in the SQL, so values and
  // places agree in whatever order the operands are evaluated.
  std::string sql = "INSERT INTO knowledge_document_history (document_id, status, status_message, metadata) VALUES (" +
                    p.add(id) + ", " + p.add(status) + ", " + p.add(msg) + ", " + p.add(metadata) + ") RETURNING id";
  auto r = logged_then_wrapped(discard(db.query(sql, p)));
  // In a caller's transaction this is logged before the commit, so a later rollback can still undo
  // the row.
  if (r) TRACE_INFO(kTarget, "[db] [update_document_status] Successfully updated document status. doc_id: {}", id);
  return r;
}

}  // namespace

Result<void> DocumentHistoryQuery::insert_knowledge_document_history(const DatabaseConnection& db, std::int64_t id,
                                                                     DocumentStatus status,
                                                                     const std::optional<std::string>& msg,
                                                                     const pg::Json& metadata) {
  return insert_history(db, id, status, msg, metadata);
}

// The row lasts only if the caller's transaction commits.
Result<void> DocumentHistoryQuery::insert_knowledge_document_history(Session& tx, std::int64_t id,
                                                                     DocumentStatus status,
                                                                     const std::optional<std::string>& msg,
                                                                     const pg::Json& metadata) {
  return insert_history(tx, id, status, msg, metadata);
}

Result<void> DocumentHistoryQuery::insert_kb_doc_historys(const DatabaseConnection& db,
                                                          const std::vector<std::int64_t>& ids, DocumentStatus status,
                                                          const pg::Json& metadata,
                                                          const std::optional<std::string>& msg) {
  // Nothing to record counts as success, without a round trip.
  if (ids.empty()) return {};
  // A single statement inserts all the rows or none. Ids {7, 9} give a row for 7 and one for 9
  // with the same status, message and metadata; a repeated id gets a row for each time it is
  // listed.
  pg::Params p;
  // One row per array element, in list order: the ids travel as one bound array.
  std::string sql =
      "INSERT INTO knowledge_document_history (document_id, status, status_message, metadata) "
      "SELECT d, " +
      p.add(status) + ", " + p.add(msg) + ", " + p.add(metadata) + " FROM unnest(" + p.add(ids) +
      "::bigint[]) WITH ORDINALITY AS u(d, n) ORDER BY n";
  return logged_then_wrapped(discard(db.query(sql, p)));
}

}  // namespace seaorm_db::query::knowledge::history
