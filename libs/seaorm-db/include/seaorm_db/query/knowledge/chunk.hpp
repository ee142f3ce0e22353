#pragma once
#include <optional>
#include <string>
#include <vector>

#include "seaorm_db/entities/knowledge_chunks.hpp"
#include "seaorm_db/query/common.hpp"

namespace seaorm_db::query::knowledge::chunk {

struct DocumentChunkQuery {
  // Row id of the chunk with this text identifier; NotFound when none.
  static Result<std::int64_t> get_id_by_uuid(const DatabaseConnection& db, const std::string& chunk_id);
  static Result<std::optional<entities::knowledge_chunks::Model>> select_by_document_id_and_chunk_index(
      const DatabaseConnection& db, std::int64_t document_id, std::int64_t chunk_index);
  static Result<std::vector<std::string>> all_document_chunk_ids(const DatabaseConnection& db,
                                                                 std::int64_t document_id);
  // Every chunk row of the document, in the order the database gives.
  static Result<std::vector<entities::knowledge_chunks::Model>> select_by_document_id(const DatabaseConnection& db,
                                                                                      std::int64_t document_id);
};

}  // namespace seaorm_db::query::knowledge::chunk
