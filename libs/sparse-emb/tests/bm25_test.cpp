/*
 * Checks BM25 from cutting text into terms to the final sparse vectors of documents and queries.
 * Expected weights are worked out again here by hand and looked up through word_index, so a change
 * to either the formula or the hashing shows up. Statistics have to be set before embed for rarity
 * and document length to count.
 */
#include <cmath>
#include <map>

#include <gtest/gtest.h>

#include "sparse_emb/bm25.hpp"
#include "sparse_emb/utils.hpp"

using sparse_emb::bm25::BM25;
namespace u = sparse_emb::utils;

TEST(Bm25, WordSegmentation) {
  // Lowercasing goes letter by letter, so a closing capital sigma gives σ and not the word-final
  // ς. Accents are dropped, but ß is a letter of its own and stays.
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"Hello, World.", {"hello", "world"}},
      {"  ... ", {}},
      {"Café déjà-vu 42", {"cafe", "deja", "vu", "42"}},
      {"ΣΊΣΥΦΟΣ", {"σισυφος"}},
      {"Straße", {"straße"}},
  };
  for (const auto& [text, terms] : cases) EXPECT_EQ(BM25::tokenize_text(text), terms) << text;
  // Chinese is cut into dictionary words rather than kept whole.
  auto zh = BM25::tokenize_text("我们在学习机器学习");
  EXPECT_GT(zh.size(), 1u);
}

TEST(Bm25, TermFrequencyIsRelative) {
  std::vector<std::string> terms{"cat", "cat", "dog"};
  auto tf = BM25::calculate_term_frequency(terms);
  EXPECT_FLOAT_EQ(tf.at("cat"), 2.0f / 3.0f);
  EXPECT_FLOAT_EQ(tf.at("dog"), 1.0f / 3.0f);
}

// Without statistics every word counts by its saturated relative frequency (the store
// weighs rarity), so documents are found by their words.
TEST(Bm25, FreshEmbedderWeighsTermFrequencyAlone) {
  auto b = BM25::try_new(1.2f, 0.75f, 1.0f);
  ASSERT_TRUE(b);
  std::vector<std::string> docs{"the cat sat on the mat", "   ..."};
  auto e = b->embed(docs);
  ASSERT_TRUE(e);
  ASSERT_EQ(e->size(), 2u);
  std::map<std::int32_t, float> weights;
  for (std::size_t k = 0; k < (*e)[0].indices.size(); ++k) weights[(*e)[0].indices[k]] = (*e)[0].values[k];
  // Six words give five entries, because both occurrences of "the" share one index.
  ASSERT_EQ(weights.size(), 5u);
  // For "the", tf = 2/6 gives 0.7333 / 1.5333 = 0.478 and ln(1.478) = 0.391; for "mat", tf = 1/6
  // gives 0.238. There is no length factor, as no average length is known.
  const auto weight = [](float tf) { return std::log(2.2f * tf / (1.2f + tf) + 1.0f); };
  EXPECT_NEAR(weights.at(u::word_index("the")), weight(2.0f / 6.0f), 1e-6);
  EXPECT_NEAR(weights.at(u::word_index("mat")), weight(1.0f / 6.0f), 1e-6);
  EXPECT_GT(weights.at(u::word_index("the")), weights.at(u::word_index("cat")));
  EXPECT_TRUE((*e)[1].indices.empty());
  EXPECT_TRUE(b->embed(std::vector<std::string>{})->empty());
}

TEST(Bm25, ScoresWithStatistics) {
  auto b = BM25::try_new(1.2f, 0.75f, 1.0f);
  ASSERT_TRUE(b);
  // Ten documents averaging four words, with "cat" in one and "the" in six. The idf of "the" is
  // ln(4.5 / 6.5) = -0.37.
  b->set_statistics({{"cat", 1}, {"the", 6}}, 10, 4.0f);
  std::vector<std::string> docs{"the cat the cat"};
  auto e = b->embed(docs);
  ASSERT_TRUE(e);
  // "the" is in more than half of the documents: idf <= 0, so it is left out.
  ASSERT_EQ((*e)[0].indices.size(), 1u);
  EXPECT_EQ((*e)[0].indices[0], u::word_index("cat"));
  float idf = std::log((10.0f - 1.0f + 0.5f) / (1.0f + 0.5f));
  float tf = 0.5f;
  // The document is as long as the average, so the length factor is 1. The score is 1.1 / 1.7 *
  // 1.846 = 1.194, and the stored weight ln(2.194) = 0.786.
  float score = (2.2f * tf) / ((4.0f / 4.0f * 0.75f + 0.25f) * 1.2f + tf) * idf;
  EXPECT_NEAR((*e)[0].values[0], std::log(score + 1.0f), 1e-6);
}

TEST(Bm25, QueryCountsEachWordOnce) {
  auto b = BM25::try_new(1.2f, 0.75f, 0.5f);
  std::vector<std::string_view> q{"Cat cat CAT", "", "cat dog"};
  auto e = b->query_embed(q);
  ASSERT_TRUE(e);
  ASSERT_EQ(e->size(), 3u);
  EXPECT_EQ((*e)[0].indices, std::vector<std::int32_t>{u::word_index("cat")});
  // Query words weigh a flat 1.0 however often they occur; rarity and frequency stay on the
  // document side.
  EXPECT_EQ((*e)[0].values, std::vector<float>{1.0f});
  EXPECT_TRUE((*e)[1].indices.empty());
  EXPECT_EQ((*e)[2].indices.size(), 2u);
  EXPECT_TRUE(b->query_embed(std::vector<std::string_view>{})->empty());
}
