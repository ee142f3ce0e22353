#pragma once
// The settings of a collection's definition beyond its vectors' sizes and distances.
// Each is applied (the graph's parameters, a strict mode's query limit) or, where it
// asks for something this server does not do (quantization, more than one shard or
// replica, log and optimizer tuning, data on disk), refused by name; a value equal to
// what the server does anyway is accepted.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "collections.pb.h"
#include "points.pb.h"
#include "vector_server/hnsw.hpp"
#include "vector_server/status.hpp"

namespace vector_server {

struct StrictMode {
  bool enabled = false;
  std::optional<std::uint32_t> max_query_limit;

  // Refuses a `limit` (named `field` in the request) above the enabled strict mode's bound.
  Result<> check_limit(std::uint64_t limit, std::string_view field) const;
};

struct CollectionSettings {
  HnswParams hnsw;  // for dense vectors whose own parameters set no other
  StrictMode strict;
};

// Reads and checks everything of `request` but its vectors.
Result<CollectionSettings> read_settings(const qdrant::CreateCollection& request);
// A dense vector's graph parameters (the collection's, changed by its own `hnsw_config`),
// after checking its other settings; `path` names the vector in messages.
Result<HnswParams> read_dense_settings(const qdrant::VectorParams& params, const HnswParams& collection,
                                       const std::string& path);
Result<> check_sparse_settings(const qdrant::SparseVectorParams& params, const std::string& path);

// A new payload index: its key must be a payload path; of its parameters, the text
// tokenizer's are applied, hints on how to store it (lookup, range) are met, as every
// index answers both, and storage elsewhere and tokenizers or text treatments this
// server does not have are refused by name. Indexes made before these checks are
// restored as they were.
Result<> check_new_index(const qdrant::CreateFieldIndexCollection& request);

// The part of a definition that servers applied before they checked the settings: the
// name, each vector's size and distance, the sparse vectors' modifiers and the metadata.
qdrant::CreateCollection without_settings(const qdrant::CreateCollection& definition);

// What the collection's info reports: the settings the collection really uses.
void report_settings(const CollectionSettings& settings, const qdrant::CreateCollection& definition,
                     qdrant::CollectionConfig& out);

}  // namespace vector_server
