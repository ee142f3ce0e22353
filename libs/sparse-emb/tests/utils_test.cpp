/*
 * Checks the text and weight helpers behind the embedders one by one on small hand-made input:
 * splitting CJK text, rebuilding words from pieces, dropping stop words, pooling attention, and
 * hashing words into weighted indices.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "sparse_emb/utils.hpp"

namespace u = sparse_emb::utils;

TEST(SparseUtils, CjkSpacing) {
  // A space goes in only where CJK meets other text, and one already there is not doubled. Kana
  // and Hangul count as CJK; the comma and the wave dash do not.
  const std::pair<std::string, std::string> cases[] = {
      {"中文abc", "中文 abc"},
      {"abc中文def", "abc 中文 def"},
      {"中 文", "中 文"},
      {"中", "中"},
      {"a中", "a 中"},
      {"中,", "中 ,"},
      {"かなカナ한글x", "かなカナ한글 x"},
      {"abc", "abc"},
      {"〜中", "〜 中"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(u::tokenize_cjk(in), out) << in;
}

TEST(SparseUtils, CjkSegments) {
  EXPECT_EQ(u::segment_cjk("中文学"), (std::vector<std::string>{"中", "文", "学"}));
  EXPECT_EQ(u::segment_cjk("ab中"), (std::vector<std::string>{"ab", "中"}));
  // A space stays with the text that follows it, but a space alone between two characters
  // disappears.
  EXPECT_EQ(u::segment_cjk("中 x"), (std::vector<std::string>{"中", " x"}));
  EXPECT_EQ(u::segment_cjk("中 文"), (std::vector<std::string>{"中", "文"}));
}

TEST(SparseUtils, PunctuationListHolds63Characters) {
  const auto& p = u::punctuation();
  EXPECT_EQ(p.size(), 63u);
  for (const char* c : {"!", "~", "。", "・", "｝", "—"}) EXPECT_NE(std::find(p.begin(), p.end(), c), p.end()) << c;
}

TEST(SparseUtils, WordIndexIsTheAbsoluteHash) {
  struct Case {
    std::string word;
    std::int32_t index;
  };
  // The hash of fox is 2673099881 unsigned; as a signed number it is that minus 2^32, or
  // -1621867415, and the sign is dropped.
  const Case cases[] = {
      {"", 0},
      {"hello", 613153351},  // hash 0x248bfa47
      {"cat", 1751422759},   // hash 0x68649727
      {"fox", 1621867415},   // hash 0x9f544469, negative as a signed number
      {"中", 555787182},     // hash 0xdedf5c52
      // hash 0x80000000: INT32_MIN has no positive counterpart and stays as it is
      {std::string("U\x07o\x83", 4), std::numeric_limits<std::int32_t>::min()},
  };
  for (const auto& c : cases) EXPECT_EQ(u::word_index(c.word), c.index) << c.word;
}

TEST(SparseUtils, RebuildingWords) {
  std::vector<std::string> special{"[CLS]", "[SEP]", "[PAD]"};
  using P = std::vector<u::TokenPair>;
  using W = std::vector<u::WordEntry>;
  // Pieces join the word before them, across a special token.
  EXPECT_EQ(
      u::reconstruct_bpe(P{{0, "[CLS]"}, {1, "un"}, {2, "##aff"}, {3, "[SEP]"}, {4, "##able"}, {5, "fox"}}, special),
      (W{{"unaffable", {1, 2, 4}}, {"fox", {5}}}));
  // Pieces before any word start a word; a bare "##" adds no text but its position.
  EXPECT_EQ(u::reconstruct_bpe(P{{0, "##"}, {1, "##ab"}, {2, "cd"}}, special), (W{{"ab", {0, 1}}, {"cd", {2}}}));
  // The word opened by the bare "##" still has no text, so "cd" fills it and takes over position 0
  // instead of starting a second word.
  EXPECT_EQ(u::reconstruct_bpe(P{{0, "##"}, {1, "cd"}}, special), (W{{"cd", {0, 1}}}));
  EXPECT_EQ(u::reconstruct_bpe(P{{0, "[CLS]"}, {1, "[SEP]"}, {2, "[PAD]"}}, special), W{});
}

TEST(SparseUtils, FilteringAndWeights) {
  std::vector<std::string> stop{"the", "don't"};
  using W = std::vector<u::WordEntry>;
  // Words are dropped only on an exact match, so "dont" stays although "don't" goes.
  auto kept = u::filter_pair_tokens(W{{"the", {1}}, {"fox", {2}}, {".", {3}}, {"don't", {4}}, {"dont", {5}}},
                                    u::dropped_words(stop, u::punctuation()));
  EXPECT_EQ(kept, (W{{"fox", {2}}, {"dont", {5}}}));
  std::vector<float> weights{0.5f, 0.25f, 0.125f};
  // Pieces of one word are added up: 0.5 + 0.125 = 0.625. These fractions are exact in binary, so
  // comparing with == works.
  auto agg = u::aggregate_weights(W{{"a", {0, 2}}, {"b", {1}}}, weights);
  EXPECT_EQ(agg, (std::vector<std::pair<std::string, float>>{{"a", 0.625f}, {"b", 0.25f}}));
}

TEST(SparseUtils, PoolingAveragesHeadsAndMasksPadding) {
  // One text with two heads and three positions: (0.2 + 0.4) / 2 = 0.3 and (0.4 + 0) / 2 = 0.2.
  // The third would average 0.4, but its mask of 0 clears it.
  auto pooled = u::pooled_attention({{{0.2f, 0.4f, 0.6f}, {0.4f, 0.0f, 0.2f}}}, {{1, 1, 0}});
  ASSERT_EQ(pooled.size(), 1u);
  EXPECT_FLOAT_EQ(pooled[0][0], 0.3f);
  EXPECT_FLOAT_EQ(pooled[0][1], 0.2f);
  EXPECT_FLOAT_EQ(pooled[0][2], 0.0f);
}

TEST(SparseUtils, RescoringAndQueryHashing) {
  // A weight w becomes ln(1 + w) raised to the given power: e - 1 gives ln(e) = 1, and 1 to the
  // power 0.5 is 1. A weight of 0 stays in the map as 0.
  auto m = u::rescore_vector({{"fox", 0.0f}, {"cat", static_cast<float>(std::exp(1.0) - 1.0)}}, 0.5f);
  EXPECT_EQ(m.at(u::word_index("fox")), 0.0f);
  EXPECT_NEAR(m.at(u::word_index("cat")), 1.0f, 1e-6);
  std::vector<std::string> words{"fox", "fox", "cat"};
  auto q = u::query_rehash(words);
  EXPECT_EQ(q.size(), 2u);
  EXPECT_EQ(q.at(u::word_index("fox")), 1.0f);
}
