/*
 * Turns one chunk's payload into a Qdrant point with a fresh UUID, a dense and a sparse vector.
 * build_point takes the text out of the payload, runs the two embedders passed in by the caller
 * one after the other, and hands the results to make_chunk_point, which only assembles the
 * message. The first failure ends the work, so no half-filled point is returned.
 */
#include "vector_db/chunk_point.hpp"

#include <utils/uuid.hpp>

#include <tracing/tracing.hpp>

namespace vector_db {

namespace {
constexpr const char* kTarget = "vector_db::qdrant";
}

// The enumerator's value is the index into names, so the array must keep the enum's order. The
// lookup has no bounds check: a new enumerator needs its name here in the same place.
std::string_view field_name(DocCollectionField field) {
  static constexpr std::array<std::string_view, 9> names = {"team_id",     "knowledge_base_id", "user_id",
                                                            "document_id", "chunk_index",       "text",
                                                            "file_name",   "section_name",      "purposes"};
  return names[static_cast<std::size_t>(field)];
}

std::string new_point_uuid() { return utils::uuid::v4(); }

qdrant::PointStruct make_chunk_point(std::string uuid, Payload payload, std::vector<float> dense,
                                     const SparseVector& sparse) {
  qdrant::PointStruct point;
  point.mutable_id()->set_uuid(std::move(uuid));
  *point.mutable_payload() = std::move(payload);
  auto& named = *point.mutable_vectors()->mutable_vectors()->mutable_vectors();
  // The flat data/indices form is understood by every server version, old and new.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  named[kDenseVector].mutable_data()->Add(dense.begin(), dense.end());
  auto& s = named[kSparseVector];
  s.mutable_data()->Add(sparse.values.begin(), sparse.values.end());
  auto* idx = s.mutable_indices()->mutable_data();
#pragma GCC diagnostic pop
  // Indices arrive signed while the message holds unsigned ones. Their order is kept, because
  // entry n here belongs to entry n of the values added above.
  for (std::int32_t i : sparse.indices) idx->Add(static_cast<std::uint32_t>(i));
  return point;
}

Result<qdrant::PointStruct> build_point(Payload payload, const DenseEmbedder& dense, const SparseEmbedder& sparse) {
  auto it = payload.find("text");
  // A missing text and one that is not a string are refused alike, before either embedder is run.
  // An empty string passes.
  if (it == payload.end() || !it->second.has_string_value()) {
    auto rendered = to_json(payload).dump();
    TRACE_ERROR(kTarget, "Failed to get embedding text from chunk: {}", rendered);
    return tl::unexpected(Error::general("Failed to get embedding text for chunk: " + rendered));
  }
  std::string text = it->second.string_value();
  std::string uuid = new_point_uuid();
  TRACE_DEBUG(kTarget, "Generated point ID: Some(\"{}\")", uuid);
  TRACE_INFO(kTarget, "Generating dense embedding");
  auto dense_vec = dense(text);
  if (!dense_vec) return tl::unexpected(Error::general(dense_vec.error()));
  TRACE_DEBUG(kTarget, "Generated dense vector of length: {}", dense_vec->size());
  TRACE_INFO(kTarget, "Generating sparse embedding");
  auto sparse_vec = sparse(text);
  if (!sparse_vec) return tl::unexpected(sparse_vec.error());
  TRACE_DEBUG(kTarget, "Generated sparse vector with {} non-zero elements", sparse_vec->indices.size());
  auto point = make_chunk_point(std::move(uuid), std::move(payload), std::move(*dense_vec), *sparse_vec);
  TRACE_INFO(kTarget, "Successfully built point");
  return point;
}

}  // namespace vector_db
