#pragma once
// The chunk rows of a document (`knowledge_chunks`): each names the point of its chunk
// by `chunk_id`. A document's rows are always replaced as a whole.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "seaorm_db/error.hpp"
#include "seaorm_db/pool.hpp"

namespace pipeline_job::task::chunk {

struct ChunkRow {
  std::optional<std::vector<std::int64_t>> page_no;  // none: NULL
  std::string chunk_id;
  std::int32_t chunk_index = 0;
  std::string chunk_text;
  std::int32_t token_count = 0;
  nlohmann::json metadata = nlohmann::json::object();
};

// Inside the caller's transaction: the document's rows replaced by `rows`, with one
// statement whatever their number. Blocking.
tl::expected<void, seaorm_db::DbErr> replace_chunk_rows(seaorm_db::Session& tx, std::int64_t document_id,
                                                        const std::vector<ChunkRow>& rows,
                                                        const std::string& embedding_model);

}  // namespace pipeline_job::task::chunk
