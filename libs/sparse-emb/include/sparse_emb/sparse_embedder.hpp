#pragma once
// The one entry point of sparse embedding: BM42 (kind 1) or BM25 (any other kind)
// behind one type. Safe to share between threads without a lock of the caller's.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "sparse_emb/bm25.hpp"
#include "sparse_emb/bm42.hpp"
#include "sparse_emb/error.hpp"

namespace sparse_emb {

struct SparseEmbedding {
  std::vector<std::int32_t> indices;  // each identifier once, in no particular order
  std::vector<float> values;          // values[k] is the weight of indices[k]
};

struct SparseEmbedderParams {
  std::uint32_t kind = 1;  // 1: BM42; anything else: BM25
  float k1 = 0.0f;
  float b = 0.0f;
  float alpha = 0.0f;
};

class SparseEmbedder {
 public:
  // BM42 takes its settings from the configuration.
  static tl::expected<SparseEmbedder, Error> try_new(const SparseEmbedderParams& params);
  // As above, with BM42's settings given (kind 1 only reads them).
  static tl::expected<SparseEmbedder, Error> try_new(const SparseEmbedderParams& params, const Bm42Options& bm42);

  tl::expected<std::vector<SparseEmbedding>, Error> embed(std::span<const std::string> texts) const;
  tl::expected<std::vector<SparseEmbedding>, Error> query_embed(std::span<const std::string_view> queries) const;

  // How long the model was running for this embedder's callers (BM25 runs none).
  std::chrono::nanoseconds model_busy_time() const;
  // How many model runs go at once (BM42); 0 for BM25, which runs no model.
  std::size_t parallel_runs() const;

  bool is_bm42() const { return std::holds_alternative<BM42>(method_); }
  const bm25::BM25* bm25() const { return std::get_if<bm25::BM25>(&method_); }

 private:
  explicit SparseEmbedder(std::variant<BM42, bm25::BM25> method) : method_(std::move(method)) {}
  std::variant<BM42, bm25::BM25> method_;
};

}  // namespace sparse_emb
