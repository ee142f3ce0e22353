/*
 * Pins down token counting and the three operations built on it: cutting text into overlapping
 * windows, truncating to a budget and grouping documents under a budget. Expected results are
 * mostly derived from the tokenizer itself, with texts made of a known number of tokens, while a
 * fixture of reference ids anchors the tokenizer. Text that is not valid UTF-8 takes a separate
 * path that counts characters.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "utils/str.hpp"
#include "utils/utf8.hpp"

using utils::str::calculate_length;
using utils::str::qwen3_8b_tokenizer;
using utils::str::split_documents;
using utils::str::split_text_into_chunks;
using utils::str::truncate_text;
using utils::tokenizer::TokenId;

namespace {

// A file that cannot be opened gives an empty string, which the JSON parser then rejects, so a
// missing fixture fails the test.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// " a" repeated: one token per repetition.
std::string tokens_of(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += " a";
  return s;
}

std::string decode(const std::vector<TokenId>& ids, std::size_t from, std::size_t to) {
  // The range is half open, and subspan takes a length, hence to - from. It needs from <= to <=
  // ids.size().
  return *qwen3_8b_tokenizer().decode(std::span<const TokenId>(ids).subspan(from, to - from));
}

}  // namespace

// The ids were produced by the reference JavaScript tokenizer (see
// fixtures/make_tokenizer_reference.cjs).
TEST(Tokenizer, MatchesReferenceIds) {
  const auto rows = nlohmann::json::parse(read_file(UTILS_FIXTURES_DIR "/tokenizer_reference.json"));
  // Keeps an empty or cut-down fixture from passing by running the loop over nothing.
  ASSERT_GT(rows.size(), 20u);
  for (const auto& row : rows) {
    const auto text = row.at("text").get<std::string>();
    const auto expected = row.at("ids").get<std::vector<TokenId>>();
    auto ids = qwen3_8b_tokenizer().encode(text);
    ASSERT_TRUE(ids) << ids.error();
    EXPECT_EQ(*ids, expected) << "text: " << text;
    EXPECT_EQ(calculate_length(text), expected.size()) << text;
  }
}

TEST(Tokenizer, HoldsThePublishedVocabularyAndDecodesBack) {
  EXPECT_EQ(qwen3_8b_tokenizer().vocab_size(), 151669u);
  const std::string text = "Hello <|im_start|>世界 😀\r\n  end";
  auto ids = qwen3_8b_tokenizer().encode(text);
  ASSERT_TRUE(ids);
  EXPECT_EQ(*qwen3_8b_tokenizer().decode(*ids), text);
  // An id beyond the vocabulary of 151669 must give an error, not an empty or partial text.
  const TokenId outside[] = {999999};
  EXPECT_FALSE(qwen3_8b_tokenizer().decode(outside));
}

TEST(Tokenizer, InvalidUtf8FallsBackToCharacters) {
  // The literal is split because c is a hex digit: written together, \xfec would be read as a
  // single escape.
  const std::string bad =
      "ab\xff\xfe"
      "c";
  EXPECT_FALSE(qwen3_8b_tokenizer().encode(bad));
  EXPECT_EQ(calculate_length(bad), 5u);  // a, b, two replacement characters, c
  // Five characters fit one window of 10, so a single chunk comes back, holding the repaired text
  // and not the raw bytes.
  EXPECT_EQ(split_text_into_chunks(bad, 10, 2), std::vector<std::string>{"ab\xEF\xBF\xBD\xEF\xBF\xBD"
                                                                         "c"});
}

TEST(TokenWindows, Rules) {
  const std::string long_text = tokens_of(150);
  // The window ranges below are token positions up to 150, so they hold only if the text has
  // exactly that many tokens.
  ASSERT_EQ(calculate_length(long_text), 150u);
  const auto ids = *qwen3_8b_tokenizer().encode(long_text);

  struct Row {
    const char* name;
    std::string text;
    std::size_t size, overlap;
    std::vector<std::pair<std::size_t, std::size_t>> windows;  // token ranges
  };
  std::vector<Row> rows = {
      {"empty text", "", 100, 20, {}},
      {"blank text", "  \n\t\n  ", 100, 20, {}},
      {"shorter than a window", tokens_of(7), 100, 20, {{0, 7}}},
      {"overlapping windows", long_text, 100, 20, {{0, 100}, {80, 150}}},
      {"exact fit", long_text, 150, 20, {{0, 150}}},
      {"window size zero", long_text, 0, 0, {}},
  };
  std::vector<std::pair<std::size_t, std::size_t>> one_by_one;
  // With an overlap at or above the size, size - overlap gives no forward step, so the window is
  // expected to advance by one token. Starts run from 0 to 50, and the last window, 50 to 150,
  // reaches the end. In the ordinary row the step is 100 - 20 = 80, and the second window is
  // clipped at 150.
  for (std::size_t s = 0; s <= 50; ++s) one_by_one.emplace_back(s, s + 100);
  rows.push_back({"overlap equal to size", long_text, 100, 100, one_by_one});
  rows.push_back({"overlap above size", long_text, 100, 300, one_by_one});

  for (const auto& row : rows) {
    const auto row_ids = *qwen3_8b_tokenizer().encode(row.text);
    std::vector<std::string> expected;
    // Expected chunks are decoded from token slices, so the comparison also covers the exact text
    // at each boundary.
    for (auto [from, to] : row.windows) expected.push_back(decode(row_ids, from, to));
    EXPECT_EQ(split_text_into_chunks(row.text, row.size, row.overlap), expected) << row.name;
  }
  // Blank text does have tokens, so its empty result above comes from being blank and not from a
  // count of zero.
  EXPECT_GT(calculate_length("  \n\t\n  "), 0u);
}

TEST(TokenWindows, CutMultiByteCharactersDecodeWithReplacement) {
  // Rare CJK characters take several byte-level tokens; a window boundary inside one
  // yields U+FFFD rather than an error.
  const std::string text = "𠀋𠀋𠀋𠀋";
  const auto n = calculate_length(text);
  // More than four tokens for four characters means at least one character spans several, without
  // which no window could cut through one.
  ASSERT_GT(n, 4u);
  const auto chunks = split_text_into_chunks(text, 2, 0);
  ASSERT_FALSE(chunks.empty());
  std::string all;
  for (const auto& c : chunks) all += c;
  EXPECT_NE(all.find("\xEF\xBF\xBD"), std::string::npos);
}

TEST(Truncation, Rules) {
  const std::string text = "人工智能是计算机科学的一个分支，它企图了解智能的实质。 And some English words follow here.";
  const auto n = calculate_length(text);
  EXPECT_EQ(truncate_text(text, n), text);
  EXPECT_EQ(truncate_text(text, n + 10), text);
  EXPECT_EQ(truncate_text(text, 0), "");
  EXPECT_EQ(truncate_text("", 0), "");
  // Each budget must be smaller than the text's own token count, or there would be no longer
  // prefix to test below.
  for (std::size_t budget : {1u, 5u, 10u}) {
    const std::string cut = truncate_text(text, budget);
    EXPECT_TRUE(text.starts_with(cut));
    EXPECT_FALSE(utils::utf8::find_invalid(cut));
    EXPECT_LE(calculate_length(cut), budget);
    // One more character must break the budget, which shows that the cut is as long as it can be
    // and not merely short enough.
    const auto longer = utils::utf8::prefix(text, utils::utf8::char_count(cut) + 1);
    EXPECT_GT(calculate_length(longer), budget) << budget;
  }
}

TEST(Grouping, Rules) {
  struct Row {
    const char* name;
    std::vector<std::size_t> counts;
    std::size_t budget;
    std::vector<std::vector<std::size_t>> groups;  // indices
  };
  // In the mixed row 4 + 5 = 9 fits, adding 3 would make 12, so a new group starts; 12 exceeds the
  // budget by itself and stands alone, and 2 cannot join it. Order is kept, and no document is
  // split or dropped.
  const Row rows[] = {
      {"mixed", {4, 5, 3, 12, 2}, 10, {{0, 1}, {2}, {3}, {4}}},
      {"first too large", {15, 2, 3}, 10, {{0}, {1, 2}}},
      {"all fit", {1, 2, 3}, 10, {{0, 1, 2}}},
      {"empty", {}, 10, {}},
  };
  for (const auto& row : rows) {
    std::vector<std::string> texts;
    for (auto c : row.counts) {
      texts.push_back(tokens_of(c));
      ASSERT_EQ(calculate_length(texts.back()), c);
    }
    std::vector<std::vector<std::string>> expected;
    for (const auto& g : row.groups) {
      expected.emplace_back();
      for (auto i : g) expected.back().push_back(texts[i]);
    }
    EXPECT_EQ(split_documents(texts, row.budget), expected) << row.name;
  }
}
