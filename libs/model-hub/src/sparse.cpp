#include "model_hub/sparse.hpp"

#include <string>

#include "tracing/tracing.hpp"

namespace model_hub {

namespace {

constexpr const char* kTarget = "model_hub";

// BM25's usual saturation and length weights; its weights are rescored as ln(score + 1).
constexpr sparse_emb::SparseEmbedderParams kBm25{0, 1.2f, 0.75f, 1.0f};

using Shared = tl::expected<std::shared_ptr<const sparse_emb::SparseEmbedder>, Error>;

Shared build(const sparse_emb::SparseEmbedderParams& params) {
  auto embedder = sparse_emb::SparseEmbedder::try_new(params);
  if (!embedder) {
    TRACE_CRITICAL(kTarget, "Failed to build the sparse embedder: {}", embedder.error().message);
    return tl::make_unexpected(Error{embedder.error().message, std::nullopt});
  }
  return std::make_shared<const sparse_emb::SparseEmbedder>(std::move(*embedder));
}

}  // namespace

std::string sparse_model_name(SparseModel model) { return model == SparseModel::bm42 ? "bm42" : "bm25"; }

std::optional<SparseModel> sparse_model_named(std::string_view name) {
  if (name == "bm42") return SparseModel::bm42;
  if (name == "bm25") return SparseModel::bm25;
  return std::nullopt;
}

SparseModel sparse_model_for_new_collections() {
  static const SparseModel chosen = [] {
    const auto folder = sparse_emb::Bm42Embed::default_folder();
    const auto missing = sparse_emb::Bm42Embed::missing_file(folder);
    if (!missing) return SparseModel::bm42;
    TRACE_WARN(kTarget,
               "The BM42 model file {} is missing: sparse vectors are made with BM25 instead. To use BM42, put its six "
               "files (bm42.onnx, config.json, special_tokens_map.json, stopwords.txt, tokenizer.json, "
               "tokenizer_config.json) in {} or set BM42_MODEL_DIR to their folder. A collection keeps the sparse "
               "model its points were made with until it is removed and its documents are added again.",
               missing->string(), folder.string());
    return SparseModel::bm25;
  }();
  return chosen;
}

Shared sparse_model_inst(SparseModel model) {
  if (model == SparseModel::bm25) {
    static const Shared bm25 = build(kBm25);
    return bm25;
  }
  static const Shared bm42 = build(sparse_emb::SparseEmbedderParams{1});
  return bm42;
}

Shared sparse_model_inst(std::string_view name) {
  auto model = sparse_model_named(name);
  if (!model)
    return tl::make_unexpected(Error{
        "the collection's points were made with an unknown sparse model \"" + std::string(name) + "\"", std::nullopt});
  return sparse_model_inst(*model);
}

Shared sparse_model_inst() { return sparse_model_inst(sparse_model_for_new_collections()); }

}  // namespace model_hub
