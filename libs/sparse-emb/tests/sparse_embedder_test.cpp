/*
 * Checks that SparseEmbedder picks BM42 or BM25 by the kind number and that both answer through
 * the same calls. The BM42 options are passed in either case, and embed and query_embed must keep
 * one record per text, in order.
 */
#include <limits>

#include <gtest/gtest.h>

#include "sparse_emb/sparse_embedder.hpp"
#include "test_data.hpp"

using sparse_emb::SparseEmbedder;
using sparse_emb::SparseEmbedderParams;

namespace {

sparse_emb::Bm42Options standin() { return {sparse_emb::testing::standin_folder(), 128, 2}; }

TEST(SparseEmbedder, KindSelectsTheMethod) {
  // Kind 1 selects BM42, and the odd BM25 numbers beside it are ignored rather than refused.
  auto bm42 = SparseEmbedder::try_new(SparseEmbedderParams{1, -5.0f, 99.0f, 0.0f}, standin());
  ASSERT_TRUE(bm42) << bm42.error().message;
  EXPECT_TRUE(bm42->is_bm42());
  // Values other than 1, up to the largest, fall back to BM25 and keep the parameters given.
  for (std::uint32_t kind : {0u, 2u, std::numeric_limits<std::uint32_t>::max()}) {
    auto e = SparseEmbedder::try_new(SparseEmbedderParams{kind, 1.5f, 0.7f, 0.3f}, standin());
    ASSERT_TRUE(e);
    ASSERT_FALSE(e->is_bm42());
    EXPECT_EQ(e->bm25()->k1(), 1.5f);
    EXPECT_EQ(e->bm25()->b(), 0.7f);
    EXPECT_EQ(e->bm25()->alpha(), 0.3f);
  }
}

TEST(SparseEmbedder, OneRecordPerTextInOrder) {
  auto e = SparseEmbedder::try_new(SparseEmbedderParams{1}, standin());
  ASSERT_TRUE(e);
  std::vector<std::string> texts{"fox", "the", "quick brown fox"};
  auto out = e->embed(texts);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 3u);
  EXPECT_EQ((*out)[0].indices.size(), 1u);
  // A stop word leaves an empty record in the middle, so the third text stays third.
  EXPECT_TRUE((*out)[1].indices.empty());
  EXPECT_EQ((*out)[2].indices.size(), 3u);
  for (const auto& r : *out) EXPECT_EQ(r.indices.size(), r.values.size());
  for (const auto& method : {SparseEmbedderParams{1}, SparseEmbedderParams{0, 1.2f, 0.75f, 0.5f}}) {
    auto m = SparseEmbedder::try_new(method, standin());
    ASSERT_TRUE(m);
    auto q = m->query_embed(std::vector<std::string_view>{});
    ASSERT_TRUE(q);
    EXPECT_TRUE(q->empty());
  }
}

TEST(SparseEmbedder, Bm42AndBm25QueriesShareIdentifiers) {
  auto bm42 = SparseEmbedder::try_new(SparseEmbedderParams{1}, standin());
  auto bm25 = SparseEmbedder::try_new(SparseEmbedderParams{0, 1.2f, 0.75f, 0.5f}, standin());
  ASSERT_TRUE(bm42 && bm25);
  std::vector<std::string_view> q{"quick fox"};
  auto a = bm42->query_embed(q);
  auto b = bm25->query_embed(q);
  ASSERT_TRUE(a && b);
  // Sorted because the two methods may list indices in different orders. Both words are their own
  // stems, so BM42's stemming does not set the identifiers apart.
  auto sorted = [](std::vector<std::int32_t> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(sorted((*a)[0].indices), sorted((*b)[0].indices));
}

}  // namespace
