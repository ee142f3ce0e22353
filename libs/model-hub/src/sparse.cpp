#include "model_hub/sparse.hpp"

#include "tracing/tracing.hpp"

namespace model_hub {

constexpr const char* kTarget = "model_hub";

tl::expected<std::shared_ptr<const sparse_emb::SparseEmbedder>, Error> sparse_model_inst() {
  static const tl::expected<std::shared_ptr<const sparse_emb::SparseEmbedder>, Error> instance =
      []() -> tl::expected<std::shared_ptr<const sparse_emb::SparseEmbedder>, Error> {
    auto embedder = sparse_emb::SparseEmbedder::try_new(sparse_emb::SparseEmbedderParams{1});
    if (!embedder) {
      TRACE_CRITICAL(kTarget, "Failed to build the sparse embedder: {}", embedder.error().message);
      return tl::make_unexpected(Error{embedder.error().message, std::nullopt});
    }
    return std::make_shared<const sparse_emb::SparseEmbedder>(std::move(*embedder));
  }();
  return instance;
}

}  // namespace model_hub
