/*
 * Puts BM42 and BM25 behind one interface. try_new picks the method from params.kind and the
 * embedder keeps it in the variant method_. embed and query_embed visit whichever method is held
 * and turn its records into SparseEmbedding values, or pass its error on.
 */
#include "sparse_emb/sparse_embedder.hpp"

namespace sparse_emb {
namespace {

template <class Record>
std::vector<SparseEmbedding> convert(std::vector<Record>&& records) {
  std::vector<SparseEmbedding> out;
  out.reserve(records.size());
  // Indices and values are moved out of the records, which is why the function takes them as an
  // rvalue.
  for (auto& r : records) out.push_back(SparseEmbedding{std::move(r.indices), std::move(r.values)});
  return out;
}

template <class Result>
tl::expected<std::vector<SparseEmbedding>, Error> converted(Result&& result) {
  if (!result) return tl::make_unexpected(std::move(result.error()));
  return convert(std::move(*result));
}

}  // namespace

tl::expected<SparseEmbedder, Error> SparseEmbedder::try_new(const SparseEmbedderParams& params) {
  // Kind 1 selects BM42 and every other value falls through to BM25, so an unknown kind is not an
  // error here. k1, b and alpha are used for BM25 alone.
  if (params.kind == 1) {
    auto bm42 = BM42::try_new();
    if (!bm42) return tl::make_unexpected(bm42.error());
    return SparseEmbedder(std::move(*bm42));
  }
  auto bm25 = bm25::BM25::try_new(params.k1, params.b, params.alpha);
  if (!bm25) return tl::make_unexpected(bm25.error());
  return SparseEmbedder(std::move(*bm25));
}

tl::expected<SparseEmbedder, Error> SparseEmbedder::try_new(const SparseEmbedderParams& params,
                                                            const Bm42Options& bm42_options) {
  if (params.kind == 1) {
    auto bm42 = BM42::try_new(bm42_options);
    if (!bm42) return tl::make_unexpected(bm42.error());
    return SparseEmbedder(std::move(*bm42));
  }
  // The BM42 options have no bearing on BM25, so the other overload builds it.
  return try_new(params);
}

tl::expected<std::vector<SparseEmbedding>, Error> SparseEmbedder::embed(std::span<const std::string> texts) const {
  return std::visit([&](const auto& method) { return converted(method.embed(texts)); }, method_);
}

tl::expected<std::vector<SparseEmbedding>, Error> SparseEmbedder::query_embed(
    std::span<const std::string_view> queries) const {
  return std::visit([&](const auto& method) { return converted(method.query_embed(queries)); }, method_);
}

std::chrono::nanoseconds SparseEmbedder::model_busy_time() const {
  // get_if gives null when BM25 is held; the time is then zero.
  const auto* bm42 = std::get_if<BM42>(&method_);
  return bm42 ? bm42->model_busy_time() : std::chrono::nanoseconds{};
}

std::size_t SparseEmbedder::parallel_runs() const {
  const auto* bm42 = std::get_if<BM42>(&method_);
  return bm42 ? bm42->parallel_runs() : 0;
}

}  // namespace sparse_emb
