// The text job's database writes: the document row with its history row when the job
// starts, and at its end the document's chunk rows with its completed status.
#include "conf/config.hpp"
#include "pipeline_job/task/chunk/rows.hpp"
#include "pipeline_job/task/chunk/same_text.hpp"
#include "pipeline_job/task/chunk/text.hpp"
#include "seaorm_db/connection.hpp"
#include "seaorm_db/query/knowledge/documents.hpp"
#include "seaorm_db/unique_violation.hpp"
#include "tracing/tracing.hpp"
#include "utils/str.hpp"

namespace pipeline_job::task::chunk::text {
namespace {

constexpr const char* kTarget = "pipeline_job::task::chunk::text";
using Kind = ChunkTextErr::Kind;
using seaorm_db::entities::DocumentStatus;
using seaorm_db::query::knowledge::documents::DocumentsQuery;

// The parameter numbers follow the bind order in update_document_record. RETURNING hands back the
// purposes in the same statement, so no second read is needed, and no returned row means that no
// document has this id.
constexpr const char* kUpdateDocument =
    "UPDATE knowledge_documents SET title = $2::text, content = $3::text, source_type = $4::document_source, "
    "doc_type = 'text', status = 'processing', metadata = $5::jsonb, file_size = $6::bigint, hash_md5 = $7::text, "
    "token_count = $8::int WHERE id = $1::bigint RETURNING purposes::text[]";

// Caps the value at INT32_MAX before the cast, so a huge count is stored as 2,147,483,647 and
// never as a negative number.
std::int32_t saturated(std::size_t n) { return static_cast<std::int32_t>(std::min<std::size_t>(n, INT32_MAX)); }

std::string text_of(const seaorm_db::DbErr& e) { return seaorm_db::DataBaseErr(e).display(); }

}  // namespace

// Writes the document row and its history row in one transaction and returns the purposes stored
// with the document. It blocks, so RecordWrite runs it as a job.
tl::expected<std::vector<std::string>, ChunkTextErr> update_document_record(
    std::int64_t document_id, const std::string& title, const std::string& content,
    const std::optional<std::string>& description, const std::optional<std::string>& section_name,
    DocumentSource source_type) {
  TRACE_DEBUG(kTarget, "[pipeline-job] [chunk_text] Updating document record. doc_id: {}", document_id);
  const auto& db = seaorm_db::get_db();
  // The digest goes into the row and also serves the search for the document with the same text
  // when the unique constraint rejects this one.
  const std::string digest = utils::str::md5sum(content);
  TRACE_DEBUG(kTarget, "[pipeline-job] [chunk_text] Content MD5 hash: {}", digest);
  // An absent description or section name is written as JSON null, so both keys are present in the
  // stored metadata.
  const nlohmann::json metadata = {{"content_type", "text/plain"},
                                   {"description", description ? nlohmann::json(*description) : nlohmann::json()},
                                   {"section_name", section_name ? nlohmann::json(*section_name) : nlohmann::json()}};
  const std::int32_t tokens = saturated(utils::str::calculate_length(content));

  // Which step failed decides the log line and the error kind.
  std::optional<std::pair<Kind, std::string>> failed_step;
  // Filled inside the transaction but returned only after it has succeeded.
  std::vector<std::string> purposes;
  auto written = db.transaction<void>([&](seaorm_db::Session& tx) -> tl::expected<void, seaorm_db::DbErr> {
    seaorm_db::pg::Params p;
    // Values are bound in the order $1 to $8, so a change here must be matched in the statement.
    p.bind(document_id).bind(title).bind(content).bind(seaorm_db::entities::to_db(source_type));
    p.bind(seaorm_db::pg::Json(metadata)).bind(static_cast<std::int64_t>(content.size())).bind(digest);
    p.bind(static_cast<std::int64_t>(tokens));
    auto updated = tx.query(kUpdateDocument, p);
    // An update that matches no row is not an error to the database, so it is turned into one
    // here. Otherwise the job would go on for a document that does not exist.
    if (!updated || updated->rows() == 0) {
      const auto e = updated ? seaorm_db::DbErr::custom("None of the records are updated") : updated.error();
      failed_step = {Kind::DatabaseFailed, "Failed to update document: "};
      return tl::unexpected(e);
    }
    auto stored = updated->row(0).get<std::vector<std::string>>(0);
    if (!stored) {
      failed_step = {Kind::DatabaseFailed, "Failed to update document: "};
      return tl::unexpected(stored.error());
    }
    purposes = std::move(*stored);
    TRACE_DEBUG(kTarget, "[pipeline-job] [chunk_text] Document record updated. doc_id: {}", document_id);
    seaorm_db::pg::Params h;
    h.bind(document_id);
    if (auto r = tx.query("INSERT INTO knowledge_document_history (document_id, status, status_message, metadata) "
                          "VALUES ($1::bigint, 'processing', 'Processing text chunks', '{}'::jsonb)",
                          h);
        !r) {
      failed_step = {Kind::DatabaseFailed, "Failed to insert document history: "};
      return tl::unexpected(r.error());
    }
    // Set last, when only the commit is left: if the transaction still fails after this, the
    // commit was the failing step. On success the value is not read.
    failed_step = {Kind::TransactionFailed, "Failed to commit transaction: "};
    return {};
  });
  if (!written) {
    // No recorded step means that the lambda never got as far as failing or finishing, so the
    // transaction did not begin.
    const auto step =
        failed_step.value_or(std::pair{Kind::DatabaseFailed, std::string("Failed to begin transaction: ")});
    std::string text = text_of(written.error());
    TRACE_ERROR(kTarget, "[pipeline-job] [chunk_text] {}{}", step.second, text);
    // The same text added twice keeps both rows: this one fails, naming the one that
    // holds the text, so that its owner learns where the text is.
    if (seaorm_db::is_unique_violation(written.error(), "uq_hash_md5_kb_id")) {
      // Runs after the transaction has ended, on the general database handle, as PostgreSQL
      // refuses further statements in a transaction that has failed.
      auto earlier = earlier_document(document_id, digest);
      // Two levels are tested: the lookup succeeded, and it found a document. Finding none leaves
      // the message as it was, and a failed lookup is only logged, so the original error is still
      // the one returned.
      if (earlier && *earlier)
        text += "; document " + std::to_string(**earlier) + " of the knowledge base holds the same text";
      if (!earlier)
        TRACE_WARN(kTarget, "[pipeline-job] [chunk_text] Failed to find the document holding the text of {}: {}",
                   document_id, text_of(earlier.error()));
    }
    return tl::unexpected(ChunkTextErr{step.first, text, written.error().may_pass()});
  }
  TRACE_INFO(kTarget, "[pipeline-job] [chunk_text] Document record updated successfully. doc_id: {}", document_id);
  return purposes;
}

// A null chunk list means vector-only mode: the rows are left untouched and only the status
// changes. An empty list is different, as it deletes the document's earlier rows.
tl::expected<void, ChunkTextErr> complete_document(const std::vector<std::string>* chunks,
                                                   const std::vector<std::string>& point_ids,
                                                   const BatchValues& values) {
  const std::int64_t document_id = values.document_id;
  std::vector<ChunkRow> rows;
  if (chunks) {
    // Ids and chunks are matched by index, so the counts must be equal. With 3 chunks and 2 ids
    // the loop below would read past the end.
    if (point_ids.size() != chunks->size())
      return tl::unexpected(ChunkTextErr{
          Kind::DatabaseFailed,
          "expected " + std::to_string(chunks->size()) + " point ids, got " + std::to_string(point_ids.size())});
    const nlohmann::json metadata = {{"document_name", values.title}, {"section_name", values.section_name}};
    rows.reserve(chunks->size());
    for (std::size_t i = 0; i < chunks->size(); ++i) {
      TRACE_TRACE(kTarget, "[pipeline-job] [chunk_text] Creating chunk model for idx: {}, qdrant_id: {}", i,
                  point_ids[i]);
      // A text has no pages, so the page list is absent and ends up as NULL in the column. The
      // chunk's position becomes its index, starting at 0.
      rows.push_back({std::nullopt, point_ids[i], static_cast<std::int32_t>(i), (*chunks)[i],
                      saturated(utils::str::calculate_length((*chunks)[i])), metadata});
    }
    if (!rows.empty())
      TRACE_DEBUG(kTarget, "[pipeline-job] [chunk_text] Inserting {} chunks into database", rows.size());
  }
  TRACE_DEBUG(kTarget, "[pipeline-job] [chunk_text] Marking document as completed. doc_id: {}", document_id);
  const std::string embedding_model = conf::config()->embedding_model;
  // Which step failed decides the log line and the error kind.
  bool rows_failed = false;
  auto stored = seaorm_db::get_db().transaction<void>([&](seaorm_db::Session& tx) -> tl::expected<void, seaorm_db::DbErr> {
    if (chunks) {
      // Raised before the call and lowered after it, so the flag is still up outside the lambda
      // exactly when replacing the rows failed.
      rows_failed = true;
      if (auto r = replace_chunk_rows(tx, document_id, rows, embedding_model); !r) return r;
      rows_failed = false;
    }
    // The status changes in the same transaction as the rows, so a document cannot show as
    // completed while its new rows are missing.
    auto marked = DocumentsQuery::update_documents_by_id(tx, document_id, DocumentStatus::Completed, std::nullopt,
                                                         seaorm_db::pg::Json::object());
    if (!marked) {
      // The transaction needs a DbErr. A driver error is passed on as it is, which keeps its
      // may_pass verdict; another error is wrapped by its text.
      const seaorm_db::DbErr* driver = marked.error().db();
      return tl::unexpected(driver ? *driver : seaorm_db::DbErr::custom(marked.error().display()));
    }
    return {};
  });
  if (!stored) {
    const std::string text = text_of(stored.error());
    if (rows_failed) {
      TRACE_ERROR(kTarget, "[pipeline-job] [chunk_text] Failed to insert chunks into database: {}", text);
      return tl::unexpected(ChunkTextErr{Kind::DatabaseFailed, text, stored.error().may_pass()});
    }
    TRACE_ERROR(kTarget, "[pipeline-job] [chunk_text] Failed to update document status. doc_id: {}, error: {}",
                document_id, text);
    // Also covers a failed begin or commit, since the flag is down in both cases.
    return tl::unexpected(ChunkTextErr{Kind::UpdateStatusFailed, text, stored.error().may_pass()});
  }
  if (!rows.empty()) TRACE_DEBUG(kTarget, "[pipeline-job] [chunk_text] Successfully inserted {} chunks", rows.size());
  TRACE_INFO(kTarget, "[pipeline-job] [chunk_text] Document marked as completed. doc_id: {}", document_id);
  return {};
}

}  // namespace pipeline_job::task::chunk::text
