#pragma once
// The sparse embedders of the process, one per model, each built on first use and shared.
// BM42 needs its model files; BM25 needs none and stands in for BM42 where they are
// missing. A collection's points and queries always use the model the collection records.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "model_hub/error.hpp"
#include "sparse_emb/sparse_embedder.hpp"

namespace model_hub {

enum class SparseModel { bm42, bm25 };

// "bm42" or "bm25": the name a collection records.
std::string sparse_model_name(SparseModel model);
std::optional<SparseModel> sparse_model_named(std::string_view name);

// The model new collections are made with: BM42 when its files are where BM42_MODEL_DIR
// says, else BM25. Decided once per process; the first call warns when BM42 is missing
// (the program calls it at start).
SparseModel sparse_model_for_new_collections();

// The shared embedder of `model`. The first call builds it; concurrent first callers wait
// for that one build. A failed build is not retried: every call then returns the same
// error, whose text is the construction error's (for instance which model file is missing).
tl::expected<std::shared_ptr<const sparse_emb::SparseEmbedder>, Error> sparse_model_inst(SparseModel model);
// The embedder of the model recorded under `name`; an unknown name is an error.
tl::expected<std::shared_ptr<const sparse_emb::SparseEmbedder>, Error> sparse_model_inst(std::string_view name);
// The embedder of the model new collections are made with.
tl::expected<std::shared_ptr<const sparse_emb::SparseEmbedder>, Error> sparse_model_inst();

}  // namespace model_hub
