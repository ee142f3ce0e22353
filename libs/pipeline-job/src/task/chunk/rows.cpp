#include "pipeline_job/task/chunk/rows.hpp"

namespace pipeline_job::task::chunk {
namespace {

// The earlier rows go and all new rows travel as one bound JSON array: one statement and
// three parameters whatever the chunk count. The new rows name fresh points, so they
// never meet the removed ones' unique chunk ids.
constexpr const char* kReplaceRows =
    "WITH earlier AS (DELETE FROM knowledge_chunks WHERE document_id = $1::bigint) "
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
  seaorm_db::pg::Params p;
  p.bind(document_id);
  if (rows.empty()) {
    if (auto r = tx.query("DELETE FROM knowledge_chunks WHERE document_id = $1::bigint", p); !r)
      return tl::unexpected(r.error());
    return {};
  }
  p.bind(embedding_model).bind(seaorm_db::pg::Json(as_json(rows)));
  if (auto r = tx.query(kReplaceRows, p); !r) return tl::unexpected(r.error());
  return {};
}

}  // namespace pipeline_job::task::chunk
