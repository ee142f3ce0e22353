/*
 * Reads knowledge_chunks by chunk_id or by document, without changing anything. The methods differ
 * in how they report absence: get_id_by_uuid returns a not-found error, the lookup by chunk_index
 * an empty optional, and the two listings by document an empty vector. Callers must handle each
 * accordingly.
 */
#include "seaorm_db/query/knowledge/chunk.hpp"

#include "tracing/tracing.hpp"

namespace seaorm_db::query::knowledge::chunk {

constexpr const char* kTarget = "seaorm_db::query::knowledge::chunk";

// Turns the textual chunk_id into the table's numeric id.
Result<std::int64_t> DocumentChunkQuery::get_id_by_uuid(const DatabaseConnection& db, const std::string& chunk_id) {
  TRACE_INFO(kTarget, "get chunk.id by chunk_id {}", chunk_id);
  pg::Params p;
  auto r =
      db.query("SELECT knowledge_chunks.id FROM knowledge_chunks WHERE knowledge_chunks.chunk_id = " + p.add(chunk_id) +
                   " LIMIT 1",
               p);
  Result<std::int64_t> out = tl::unexpected(DataBaseErr::not_found());
  if (!r) out = tl::unexpected(DataBaseErr(r.error()));
  else if (r->rows() > 0) {
    auto id = r->row(0).get<std::int64_t>(0);
    if (id) out = *id;
    else out = tl::unexpected(DataBaseErr(id.error()));
  }
  return log_err(std::move(out));
}

Result<std::optional<entities::knowledge_chunks::Model>> DocumentChunkQuery::select_by_document_id_and_chunk_index(
    const DatabaseConnection& db, std::int64_t document_id, std::int64_t chunk_index) {
  TRACE_INFO(kTarget, "select_chunk_by_document_id_and_chunk_index, document_id {}, chunk_index {}", document_id,
             chunk_index);
  pg::Params p;
  auto rows = entities::knowledge_chunks::Ops::select(
      db, "document_id = " + p.add(document_id) + " AND chunk_index = " + p.add(chunk_index), p, "LIMIT 1");
  // Starts as a successful empty optional, so finding no row stays a success and only a failed
  // select becomes an error.
  tl::expected<std::optional<entities::knowledge_chunks::Model>, DbErr> out = std::nullopt;
  if (!rows) out = tl::unexpected(rows.error());
  else if (!rows->empty()) out = std::move(rows->front());
  return wrapped_then_logged(std::move(out));
}

Result<std::vector<std::string>> DocumentChunkQuery::all_document_chunk_ids(const DatabaseConnection& db,
                                                                            std::int64_t document_id) {
  TRACE_INFO(kTarget, "all_document_chunk_ids, document_id {}", document_id);
  pg::Params p;
  // Fetches the one column needed, so no full chunk models are decoded.
  auto r = db.query("SELECT chunk_id FROM knowledge_chunks WHERE document_id = " + p.add(document_id), p);
  tl::expected<std::vector<std::string>, DbErr> out = std::vector<std::string>{};
  if (!r) {
    out = tl::unexpected(r.error());
  } else {
    for (int i = 0; i < r->rows(); ++i) {
      auto v = r->row(i).get<std::string>("chunk_id");
      if (!v) {
        // Assigning the error discards the ids gathered so far. The loop has to stop here, because
        // out no longer holds a vector for push_back.
        out = tl::unexpected(v.error());
        break;
      }
      out->push_back(std::move(*v));
    }
  }
  return wrapped_then_logged(std::move(out));
}

// The query sets no order, so a caller that needs the chunks in document sequence must sort them
// by chunk_index.
Result<std::vector<entities::knowledge_chunks::Model>> DocumentChunkQuery::select_by_document_id(
    const DatabaseConnection& db, std::int64_t document_id) {
  pg::Params p;
  return wrapped_then_logged(entities::knowledge_chunks::Ops::select(db, "document_id = " + p.add(document_id), p));
}

}  // namespace seaorm_db::query::knowledge::chunk
