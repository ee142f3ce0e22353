#include "pipeline_job/task/chunk/rows.hpp"

namespace pipeline_job::task::chunk {
namespace {

// All rows travel as one bound JSON array: one statement and three parameters whatever
// the chunk count.
constexpr const char* kInsertRows =
    "INSERT INTO knowledge_chunks (document_id, page_no, chunk_id, chunk_index, chunk_text, token_count, metadata, "
    "embedding_model) "
    "SELECT $1::bigint, CASE WHEN jsonb_typeof(r->'page_no') = 'array' THEN "
    "ARRAY(SELECT jsonb_array_elements_text(r->'page_no')::bigint) END, r->>'chunk_id', "
    "(r->>'chunk_index')::int, r->>'chunk_text', (r->>'token_count')::int, r->'metadata', $2::text "
    "FROM jsonb_array_elements($3::jsonb) AS r";

nlohmann::json as_json(const std::vector<ChunkRow>& rows) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& row : rows)
    out.push_back({{"page_no", row.page_no ? nlohmann::json(*row.page_no) : nlohmann::json()},
                   {"chunk_id", row.chunk_id},
                   {"chunk_index", row.chunk_index},
                   {"chunk_text", row.chunk_text},
                   {"token_count", row.token_count},
                   {"metadata", row.metadata}});
  return out;
}

}  // namespace

tl::expected<void, seaorm_db::DbErr> replace_chunk_rows(seaorm_db::Session& tx, std::int64_t document_id,
                                                        const std::vector<ChunkRow>& rows,
                                                        const std::string& embedding_model) {
  seaorm_db::pg::Params del;
  del.bind(document_id);
  if (auto r = tx.query("DELETE FROM knowledge_chunks WHERE document_id = $1::bigint", del); !r)
    return tl::unexpected(r.error());
  if (rows.empty()) return {};
  seaorm_db::pg::Params ins;
  ins.bind(document_id).bind(embedding_model).bind(seaorm_db::pg::Json(as_json(rows)));
  if (auto r = tx.query(kInsertRows, ins); !r) return tl::unexpected(r.error());
  return {};
}

}  // namespace pipeline_job::task::chunk
