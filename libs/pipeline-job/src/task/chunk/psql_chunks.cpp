#include "conf/config.hpp"
#include "pipeline_job/task/chunk/document.hpp"
#include "seaorm_db/connection.hpp"
#include "tracing/tracing.hpp"
#include "utils/str.hpp"

namespace pipeline_job::task::chunk::document {
namespace {

constexpr const char* kTarget = "pipeline_job::task::chunk::document";

// All rows travel as one bound JSON array: one statement whatever the chunk count.
constexpr const char* kInsertRows =
    "INSERT INTO knowledge_chunks (document_id, page_no, chunk_id, chunk_index, chunk_text, token_count, metadata, "
    "embedding_model) "
    "SELECT $1::bigint, ARRAY(SELECT jsonb_array_elements_text(r->'page_no')::bigint), r->>'chunk_id', "
    "(r->>'chunk_index')::int, r->>'chunk_text', (r->>'token_count')::int, '{}'::jsonb, $2::text "
    "FROM jsonb_array_elements($3::jsonb) AS r";

nlohmann::json chunk_rows(const std::vector<std::string>& point_ids, const std::vector<PdfChunk>& chunks) {
  nlohmann::json rows = nlohmann::json::array();
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    nlohmann::json pages = nlohmann::json::array();
    for (const auto& pos : chunks[i].chunk_pos) pages.push_back(static_cast<std::int64_t>(pos.page_no));
    const auto tokens = std::min<std::size_t>(utils::str::calculate_length(chunks[i].text), INT32_MAX);
    rows.push_back({{"page_no", std::move(pages)},
                    {"chunk_id", point_ids[i]},
                    {"chunk_index", static_cast<std::int32_t>(i)},
                    {"chunk_text", chunk_splitter::pdf_chunker::to_json(chunks[i]).dump()},
                    {"token_count", static_cast<std::int32_t>(tokens)}});
  }
  return rows;
}

}  // namespace

tl::expected<void, std::string> operation_psql_chunks(const std::vector<std::string>& point_ids,
                                                      const std::string& collection_name,
                                                      const std::vector<PdfChunk>& chunks,
                                                      DocumentParseType parse_type, const Identity& identity) {
  const std::int64_t doc = identity.knowledge_document_id;
  const auto type_name = to_string(parse_type);
  TRACE_INFO(kTarget,
             "[pipeline-job] [operation_psql_chunks] Starting operation. operation psql chunks, user_id: {}, "
             "document_id: {}, parse_type: {}",
             identity.user_id, doc, type_name);
  if (point_ids.size() < chunks.size())
    return tl::unexpected("expected " + std::to_string(chunks.size()) + " point ids, got " +
                          std::to_string(point_ids.size()));
  TRACE_DEBUG(kTarget, "[pipeline-job] [operation_psql_chunks] Getting database connection");
  const auto& db = seaorm_db::get_db();
  const nlohmann::json rows = chunks.empty() ? nlohmann::json::array() : chunk_rows(point_ids, chunks);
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
    seaorm_db::pg::Params del;
    del.bind(doc);
    if (auto r = tx.query("DELETE FROM knowledge_chunks WHERE document_id = $1::bigint", del); !r)
      return tl::unexpected(r.error());
    TRACE_INFO(kTarget,
               "[pipeline-job] [operation_psql_chunks] Successfully deleted existing chunks. knowledge_document_id: "
               "{}, parse_type: {}",
               doc, type_name);
    if (chunks.empty()) {
      TRACE_INFO(kTarget, "[pipeline-job] [operation_psql_chunks] No chunks to insert, committing transaction");
      return {};
    }
    TRACE_INFO(kTarget,
               "[pipeline-job] [operation_psql_chunks] Executing batch insert for {} chunks. knowledge_document_id: "
               "{}, parse_type: {}",
               chunks.size(), doc, type_name);
    seaorm_db::pg::Params ins;
    ins.bind(doc).bind(embedding_model).bind(seaorm_db::pg::Json(rows));
    if (auto r = tx.query(kInsertRows, ins); !r) return tl::unexpected(r.error());
    TRACE_DEBUG(kTarget, "[pipeline-job] [operation_psql_chunks] Committing transaction");
    return {};
  });
  if (!stored) return tl::unexpected(seaorm_db::DataBaseErr(stored.error()).display());
  if (!chunks.empty()) TRACE_INFO(kTarget, "[pipeline-job] [operation_psql_chunks] Operation completed successfully");
  return {};
}

}  // namespace pipeline_job::task::chunk::document
