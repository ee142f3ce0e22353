/*
 * Checks a WordPiece tokenizer against a vocabulary read from disk: exact tokens, ids and
 * attention masks for fixed texts, then truncation, padding, malformed UTF-8 and the error texts
 * for bad files. The first four tests each build a fresh tokenizer through load(), so a limit or
 * padding set in one cannot reach another, while the last passes JSON written inline straight to
 * from_json. Loading and encoding return a result that tests as true when it holds a value and
 * otherwise carries an error.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sparse_emb/wordpiece.hpp"
#include "test_data.hpp"

using sparse_emb::WordPieceTokenizer;

namespace {

struct Fixture {
  WordPieceTokenizer tokenizer;
  nlohmann::json vocab;
};

Fixture load() {
  auto json = sparse_emb::testing::read_file(sparse_emb::testing::standin_folder() / "tokenizer.json");
  auto t = WordPieceTokenizer::from_json(json);
  // The error is streamed only when the check fails, so it is never read from a result that holds
  // a value. ASSERT_TRUE would not compile here, because it returns without a value.
  EXPECT_TRUE(t) << t.error();
  // The vocabulary is parsed apart from the tokenizer, so expected ids come from the file and not
  // from the code under test.
  return Fixture{std::move(*t), nlohmann::json::parse(json)["model"]["vocab"]};
}

TEST(WordPiece, TextsGiveTheExpectedIds) {
  auto f = load();
  struct Case {
    std::string text;
    std::vector<std::string> tokens;  // between [CLS] and [SEP]
  };
  const std::string long_word(101, 'a');
  const Case cases[] = {
      {"The quick brown fox jumps.", {"the", "quick", "brown", "fox", "jump", "##s", "."}},
      {"Café RÉSUMÉ", {"cafe", "resume"}},                               // accents stripped, lower-cased
      {"中文abc", {"中", "文", "a", "##b", "##c"}},                      // ideographs split off
      {"hello,world!(x)", {"hello", ",", "world", "!", "(", "x", ")"}},  // punctuation isolated
      {"unaffable", {"un", "##aff", "##able"}},
      {long_word, {"[UNK]"}},                                 // over 100 characters
      {std::string(100, 'a').substr(0, 3) + "☃", {"[UNK]"}},  // unknown piece makes the word unknown
      {"hello \xE2\x98\x83 world", {"hello", "[UNK]", "world"}},
      {"hello\tworld\x01\r\n", {"hello", "world"}},  // control characters dropped
      {"한국어", {"[UNK]"}},                         // Hangul decomposes to jamo
      {"[CLS] hello", {"[CLS]", "hello"}},           // special tokens matched whole
      {"", {}},
      {"  \t ", {}},
      {"3d data", {"3", "##d", "data"}},
      {"…¿", {"[UNK]", "[UNK]"}},  // non-ASCII punctuation split, unknown
  };
  // at() throws for a token the vocabulary lacks, so a mistyped expectation fails the test.
  const auto id_of = [&](const std::string& token) { return f.vocab.at(token).get<std::uint32_t>(); };
  for (const auto& c : cases) {
    auto enc = f.tokenizer.encode(c.text, true);
    ASSERT_TRUE(enc) << c.text;
    // The table leaves out the framing tokens, which are added here: "unaffable" expects five
    // tokens, five ids and five ones in the mask, and the empty text expects just [CLS] and [SEP].
    std::vector<std::string> tokens{"[CLS]"};
    tokens.insert(tokens.end(), c.tokens.begin(), c.tokens.end());
    tokens.push_back("[SEP]");
    EXPECT_EQ(enc->tokens, tokens) << c.text;
    std::vector<std::uint32_t> ids;
    for (const auto& t : tokens) ids.push_back(id_of(t));
    EXPECT_EQ(enc->ids, ids) << c.text;
    EXPECT_EQ(enc->attention_mask, std::vector<std::uint32_t>(ids.size(), 1)) << c.text;
  }
  // The loop looks ids up by name and would accept a vocabulary numbered differently; these checks
  // pin the numbers themselves.
  EXPECT_EQ(id_of("[PAD]"), 0u);
  EXPECT_EQ(id_of("[UNK]"), 100u);
  EXPECT_EQ(id_of("[CLS]"), 101u);
  EXPECT_EQ(id_of("[SEP]"), 102u);
}

TEST(WordPiece, TruncationKeepsTheFramingTokens) {
  auto f = load();
  // The limit counts the framing tokens, so 5 leaves room for three pieces of text and the rest is
  // cut before [SEP].
  ASSERT_TRUE(f.tokenizer.set_truncation(5));
  auto enc = f.tokenizer.encode("the quick brown fox jumps", true);
  ASSERT_TRUE(enc);
  EXPECT_EQ(enc->tokens, (std::vector<std::string>{"[CLS]", "the", "quick", "brown", "[SEP]"}));
  // One place cannot hold both [CLS] and [SEP], so this limit is refused.
  EXPECT_FALSE(f.tokenizer.set_truncation(1));
}

TEST(WordPiece, BatchIsPaddedOnTheRightToTheLongest) {
  auto f = load();
  f.tokenizer.set_padding({0, "[PAD]"});
  std::vector<std::string> texts{"fox", "the quick brown fox"};
  auto batch = f.tokenizer.encode_batch(texts, true);
  ASSERT_TRUE(batch);
  ASSERT_EQ(batch->size(), 2u);
  // The longer text has four words and two framing tokens, 6 in all; "fox" has 3 and gets three
  // pads, which the mask marks 0.
  EXPECT_EQ((*batch)[0].ids.size(), 6u);
  EXPECT_EQ((*batch)[1].ids.size(), 6u);
  EXPECT_EQ((*batch)[0].tokens, (std::vector<std::string>{"[CLS]", "fox", "[SEP]", "[PAD]", "[PAD]", "[PAD]"}));
  EXPECT_EQ((*batch)[0].attention_mask, (std::vector<std::uint32_t>{1, 1, 1, 0, 0, 0}));
  EXPECT_EQ((*batch)[0].ids[5], 0u);
}

TEST(WordPiece, InvalidUtf8IsAnErrorNotACrash) {
  auto f = load();
  // 0xC3 opens a two-byte sequence, but 0x28 is not a continuation byte.
  std::vector<std::string> texts{"fine", std::string("bad \xC3\x28 bytes")};
  EXPECT_FALSE(f.tokenizer.encode(texts[1], true));
  // One malformed text fails the whole batch, although the first text is valid.
  EXPECT_FALSE(f.tokenizer.encode_batch(texts, true));
}

TEST(WordPiece, BadTokenizerFilesAreErrorsWithTheirReason) {
  // The model object is left open so that a case can add members to it; each case supplies the
  // closing brace.
  const std::string model = R"("model":{"type":"WordPiece","vocab":{"[UNK]":0})";
  struct Case {
    const char* name;
    std::string json;
    std::string error;  // empty: reads
  };
  const std::vector<Case> cases = {
      {"least file, unknown members ignored", "{" + model + R"(},"extra":{"x":1}})", ""},
      {"not JSON", "{not json",
       "parse error at line 1, column 3: syntax error while parsing object key - invalid literal; last read: '{no'; "
       "expected string literal"},
      {"no model", R"({"normalizer":null})", "the model is not a WordPiece model with a vocabulary"},
      {"other model", R"({"model":{"type":"BPE"}})", "the model is not a WordPiece model with a vocabulary"},
      {"model twice", "{" + model + "}," + model + "}}", "duplicate field `model`"},
      {"token twice", R"({"model":{"type":"WordPiece","vocab":{"[UNK]":0,"[UNK]":1}}})", "vocab: duplicate field `[UNK]`"},
      {"id beyond 32 bits", R"({"model":{"type":"WordPiece","vocab":{"[UNK]":4294967296}}})",
       "invalid value: integer `4294967296`, expected u32"},
      {"unknown token a number", "{" + model + R"(,"unk_token":5}})", "invalid type: integer `5`, expected a string"},
      {"added content a number", "{" + model + R"(},"added_tokens":[{"content":1,"id":0}]})",
       "invalid type: integer `1`, expected a string"},
      {"lowercase a string", "{" + model + R"(},"normalizer":{"lowercase":"yes"}})",
       R"(invalid type: string "yes", expected a boolean)"},
      {"too deep", "{" + model + R"(},"x":)" + std::string(600, '[') + std::string(600, ']') + "}",
       "nesting deeper than 512 levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = WordPieceTokenizer::from_json(c.json);
    if (c.error.empty()) {
      EXPECT_TRUE(t) << t.error();
      continue;
    }
    // Stops the test if the file was accepted, since there would be no error to compare below.
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error(), c.error);
  }
}

}  // namespace
