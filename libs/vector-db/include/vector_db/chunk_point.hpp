#pragma once
// The system's one point format: a random UUID, the named vectors "dense" and
// "sparse", and the nine payload keys of a chunk.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "points.pb.h"
#include "vector_db/error.hpp"
#include "vector_db/json_payload.hpp"

namespace vector_db {

enum class DocCollectionField {
  team_id,
  knowledge_base_id,
  user_id,
  document_id,
  chunk_index,
  text,
  file_name,
  section_name,
  purposes,
};

inline constexpr std::array<DocCollectionField, 9> kDocCollectionFields = {
    DocCollectionField::team_id,     DocCollectionField::knowledge_base_id, DocCollectionField::user_id,
    DocCollectionField::document_id, DocCollectionField::chunk_index,       DocCollectionField::text,
    DocCollectionField::file_name,   DocCollectionField::section_name,      DocCollectionField::purposes};

std::string_view field_name(DocCollectionField field);

inline constexpr const char* kDenseVector = "dense";
inline constexpr const char* kSparseVector = "sparse";

// One text's sparse vector as the sparse embedder returns it: signed identifiers.
struct SparseVector {
  std::vector<std::int32_t> indices;
  std::vector<float> values;
};

// A fresh version-4 UUID in canonical lower-case form.
std::string new_point_uuid();

// The point for a payload and its two vectors; sparse identifiers keep their bits as
// unsigned indices (-1 becomes 4294967295).
qdrant::PointStruct make_chunk_point(std::string uuid, Payload payload, std::vector<float> dense,
                                     const SparseVector& sparse);

using DenseEmbedder = std::function<tl::expected<std::vector<float>, std::string>(const std::string& text)>;
using SparseEmbedder = std::function<tl::expected<SparseVector, Error>(const std::string& text)>;

// Embeds the payload's "text" both ways and returns the finished point.
Result<qdrant::PointStruct> build_point(Payload payload, const DenseEmbedder& dense, const SparseEmbedder& sparse);

}  // namespace vector_db
