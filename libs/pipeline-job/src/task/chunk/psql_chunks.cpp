/*
 * Stores the chunks of a parsed document in PostgreSQL. The chunks are first paired by index with
 * their point ids and turned into rows, and then one transaction records the collection in
 * vector_info and replaces the document's rows in knowledge_chunks. An error from either statement
 * leaves the transaction's lambda as an unexpected value and reaches the caller as a StepFailure.
 * An empty chunk list still runs the transaction, which then only removes the earlier chunk rows
 * after its vector_info insert.
 */
#include "conf/config.hpp"
#include "pipeline_job/task/chunk/document.hpp"
#include "pipeline_job/task/chunk/rows.hpp"
#include "seaorm_db/connection.hpp"
#include "tracing/tracing.hpp"
#include "utils/str.hpp"

namespace pipeline_job::task::chunk::document {
namespace {

constexpr const char* kTarget = "pipeline_job::task::chunk::document";

// Reads point_ids[i] for each chunk without a bounds check, so the caller must pass at least as
// many ids as chunks. operation_psql_chunks tests this before the call.
std::vector<ChunkRow> chunk_rows(const std::vector<std::string>& point_ids, const std::vector<PdfChunk>& chunks) {
  std::vector<ChunkRow> rows;
  rows.reserve(chunks.size());
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    std::vector<std::int64_t> pages;
    // One entry per position, duplicates kept: positions on pages 3, 3 and 4 give [3, 3, 4].
    for (const auto& pos : chunks[i].chunk_pos) pages.push_back(static_cast<std::int64_t>(pos.page_no));
    // The cap comes before the narrowing cast below: a length of 3,000,000,000 is stored as
    // 2,147,483,647 instead of turning negative.
    const auto tokens = std::min<std::size_t>(utils::str::calculate_length(chunks[i].text), INT32_MAX);
    // The text column receives the JSON dump of the whole chunk, while the token count is taken
    // from its text alone.
    rows.push_back({std::move(pages), point_ids[i], static_cast<std::int32_t>(i),
                    chunk_splitter::pdf_chunker::to_json(chunks[i]).dump(), static_cast<std::int32_t>(tokens),
                    nlohmann::json::object()});
  }
  return rows;
}

}  // namespace

tl::expected<void, StepFailure> operation_psql_chunks(const std::vector<std::string>& point_ids,
                                                      const std::string& collection_name,
                                                      const std::vector<PdfChunk>& chunks, DocumentParseType parse_type,
                                                      const Identity& identity) {
  const std::int64_t doc = identity.knowledge_document_id;
  const auto type_name = to_string(parse_type);
  TRACE_INFO(kTarget,
             "[pipeline-job] [operation_psql_chunks] Starting operation. operation psql chunks, user_id: {}, "
             "document_id: {}, parse_type: {}",
             identity.user_id, doc, type_name);
  // Surplus ids pass and are ignored: 5 ids for 3 chunks use the first three, but 2 ids for 3
  // chunks fail here, before the database is touched.
  if (point_ids.size() < chunks.size())
    return tl::unexpected(StepFailure{
        "expected " + std::to_string(chunks.size()) + " point ids, got " + std::to_string(point_ids.size()), false});
  TRACE_DEBUG(kTarget, "[pipeline-job] [operation_psql_chunks] Getting database connection");
  const auto& db = seaorm_db::get_db();
  if (!chunks.empty())
    TRACE_DEBUG(kTarget, "[pipeline-job] [operation_psql_chunks] Preparing batch insert SQL for {} chunks",
                chunks.size());
  // Rows are built before the transaction opens, so it is not held open while the chunks are
  // serialized.
  const std::vector<ChunkRow> rows = chunk_rows(point_ids, chunks);
  const std::string embedding_model = conf::config()->embedding_model;
  auto stored = db.transaction<void>([&](seaorm_db::Session& tx) -> tl::expected<void, seaorm_db::DbErr> {
    TRACE_DEBUG(kTarget, "[pipeline-job] [operation_psql_chunks] Started database transaction");
    TRACE_DEBUG(kTarget, "[pipeline-job] [operation_psql_chunks] Inserting vector info for collection: {}",
                collection_name);
    seaorm_db::pg::Params info;
    info.bind(collection_name).bind(identity.user_id);
    if (auto r = tx.query("INSERT INTO vector_info (collection_name, created_by_user_id) VALUES ($1::text, $2::bigint)",
                          info);
        !r)
      return tl::unexpected(r.error());
    TRACE_INFO(kTarget, "[pipeline-job] [operation_psql_chunks] Vector info inserted successfully");
    TRACE_INFO(kTarget, "[pipeline-job] [operation_psql_chunks] Deleting existing chunks for document_id: {}", doc);
    // Only the log line depends on this test. The replacement below runs in both cases, and with
    // no rows it becomes a plain DELETE.
    if (chunks.empty()) {
      TRACE_INFO(kTarget, "[pipeline-job] [operation_psql_chunks] No chunks to insert, committing transaction");
    } else {
      TRACE_INFO(kTarget,
                 "[pipeline-job] [operation_psql_chunks] Executing batch insert for {} chunks. knowledge_document_id: "
                 "{}, parse_type: {}",
                 chunks.size(), doc, type_name);
    }
    // One statement removes the old rows and writes the new ones.
    if (auto r = replace_chunk_rows(tx, doc, rows, embedding_model); !r) return tl::unexpected(r.error());
    TRACE_INFO(kTarget,
               "[pipeline-job] [operation_psql_chunks] Successfully deleted existing chunks. knowledge_document_id: {}, "
               "parse_type: {}",
               doc, type_name);
    TRACE_DEBUG(kTarget, "[pipeline-job] [operation_psql_chunks] Committing transaction");
    return {};
  });
  if (!stored) {
    // The wrapper supplies both the message and the may_pass flag, so the caller learns whether
    // the failure may be temporary.
    const seaorm_db::DataBaseErr error(stored.error());
    return tl::unexpected(StepFailure{error.display(), error.may_pass()});
  }
  if (!chunks.empty()) TRACE_INFO(kTarget, "[pipeline-job] [operation_psql_chunks] Operation completed successfully");
  return {};
}

}  // namespace pipeline_job::task::chunk::document
