#pragma once
// The one sparse embedder of the process (BM42), built on first use and shared.

#include <memory>

#include <tl/expected.hpp>

#include "model_hub/error.hpp"
#include "sparse_emb/sparse_embedder.hpp"

namespace model_hub {

// The first call builds the embedder; concurrent first callers wait for that one build.
// A failed build is not retried: every call then returns the same error, whose text is
// the construction error's (for instance that the model files are missing).
tl::expected<std::shared_ptr<const sparse_emb::SparseEmbedder>, Error> sparse_model_inst();

}  // namespace model_hub
