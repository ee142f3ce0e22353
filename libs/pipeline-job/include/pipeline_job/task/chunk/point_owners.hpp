#pragma once
// Search admits a document's points by the user id they carry. Points written by a
// content update before they carried the document's owner carry the editor instead; this
// pass gives every document point its document row's creator.
#include <cstddef>
#include <string>

#include <tl/expected.hpp>

#include "seaorm_db/pool.hpp"
#include "vector_db/qdrant.hpp"

namespace pipeline_job::task::chunk {

struct OwnerCorrection {
  std::size_t points_read = 0;
  std::size_t documents_corrected = 0;
};

// Blocking. Reads the user id of every document point of `collection` (a page at a time)
// and re-tags the points of each document whose creator differs. Points without a
// document row (vector-only uploads) and note points are left as they are.
tl::expected<OwnerCorrection, std::string> correct_point_owners(const seaorm_db::DatabaseConnection& db,
                                                                const vector_db::QdrantVectorDB& client,
                                                                const std::string& collection);

}  // namespace pipeline_job::task::chunk
