/*
 * Loads small synonym dictionaries from CSV files written to a temporary directory and checks what
 * the matcher finds in a text and how it annotates it. Each test passes rows to the fixture's
 * load, which writes the file, builds a matcher from it and hands it back for queries. Matches are
 * reported by start and end position, canonical term and synonym list; annotation puts the other
 * synonyms in brackets after the matched text. Further tests cover malformed files, CSV quoting
 * and dictionaries with thousands of distinct characters.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "utils/synonym.hpp"
#include "utils/utf8.hpp"

using utils::synonym::SynonymMatcher;
using utils::synonym::SynonymResult;
namespace fs = std::filesystem;

namespace {

class SynonymTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's files.
    // Tests within one process use the same path in turn, and TearDown empties it between them.
    dir_ = fs::temp_directory_path() / ("synonym-test-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& content) {
    const auto path = (dir_ / name).string();
    // The stream is a temporary, so the file is flushed and closed when this statement ends,
    // before anyone opens the path. Binary mode keeps \r\n and invalid bytes as given.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  SynonymMatcher load(const std::string& content) {
    auto m = SynonymMatcher::from_csv(write("dict.csv", content));
    // ASSERT_TRUE cannot be used in a function that returns a value. A failed load is recorded
    // here and the test goes on with a default-constructed matcher.
    EXPECT_TRUE(m) << (m ? "" : m.error().message + ": " + m.error().cause);
    return m ? std::move(*m) : SynonymMatcher();
  }

  fs::path dir_;
};

constexpr const char* kHeader = "canonical,variants,variant_count,source\n";

}  // namespace

TEST_F(SynonymTest, AnnotatesWithTheOtherSynonyms) {
  auto m = load(std::string(kHeader) + "machine learning,ML;statistical learning,7,manual\n");
  // The brackets list the row's variants in file order and then the canonical term, leaving out
  // the text that matched.
  EXPECT_EQ(m.add_synonyms_annotation("I study ML today"), "I study ML(statistical learning/machine learning) today");
  EXPECT_EQ(m.add_synonyms_annotation("machine learning is fun"), "machine learning(ML/statistical learning) is fun");
  EXPECT_EQ(m.add_synonyms_annotation("ML"), "ML(statistical learning/machine learning)");
  EXPECT_EQ(m.add_synonyms_annotation("we like ML"), "we like ML(statistical learning/machine learning)");
  // Matching heeds case, so Ml stays as it is, and a hyphen right after the term does not prevent
  // a match.
  EXPECT_EQ(m.add_synonyms_annotation("Ml is not ML-cased"),
            "Ml is not ML(statistical learning/machine learning)-cased");
  auto found = m.find_synonyms("machine learning");
  ASSERT_EQ(found.size(), 1u);
  // The end position is exclusive: the term has 16 characters and spans 0 to 16. Unlike the
  // annotation, the result lists all synonyms, the matched one included.
  EXPECT_EQ(found[0],
            (SynonymResult{
                0, 16, "machine learning", "machine learning", {"ML", "statistical learning", "machine learning"}}));
  EXPECT_EQ(
      utils::synonym::debug_string(found[0]),
      R"(SynonymResult { start_pos: 0, end_pos: 16, matched_text: "machine learning", canonical: "machine learning", )"
      R"(synonyms: ["ML", "statistical learning", "machine learning"] })");
}

TEST_F(SynonymTest, RowRules) {
  // In the first row the variants are trimmed, the blank one and the one-character X are dropped,
  // and the variant equal to the canonical term is kept, which is why that term appears twice
  // below. Its count of 5 is the lowest accepted.
  auto m = load(std::string(kHeader) +
                "artificial intelligence, AI ; ;X;artificial intelligence ,5,a\n"
                "X,abc;def,9,skipped: one character\n"
                "few,fewer;fewest,4,skipped: count below 5\n"
                "shrunk,a;b; c ,9,skipped: no variant left\n");
  auto found = m.find_synonyms("AI");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].synonyms, (std::vector<std::string>{"AI", "artificial intelligence", "artificial intelligence"}));
  EXPECT_TRUE(m.find_synonyms("abc few fewer shrunk").empty());
}

TEST_F(SynonymTest, MatchSelection) {
  auto m = load(std::string(kHeader) +
                "data,datum;dataset,5,s\n"
                "data base,database;db store,5,s\n"
                "AB,ab1;ab2,5,s\n"
                "BCD,bcd1;bcd2,5,s\n"
                "neural net,nn;NN,5,s\n"
                "neural network,nnet;neuralnet,5,s\n"
                "nnet2,nnet;deepnet,5,s\n");
  struct Row {
    const char* text;
    std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> expected;  // start, end, canonical
  };
  // At one start the longer term wins: data base over data. Of overlapping terms the earlier wins:
  // in ABCD, AB is taken and BCD is not. Positions count characters, not bytes: data starts at 3
  // after three Han characters that take nine bytes in UTF-8.
  const Row rows[] = {
      {"data base design", {{0, 9, "data base"}}},
      {"ABCD", {{0, 2, "AB"}}},
      {"数据库data", {{3, 7, "data"}}},
      {"nnet", {{0, 4, "nnet2"}}},  // a variant listed twice: the later row wins
      {"no terms here", {}},
  };
  for (const auto& row : rows) {
    auto found = m.find_synonyms(row.text);
    // Has to be fatal, since the loop indexes the expected list by the number found.
    ASSERT_EQ(found.size(), row.expected.size()) << row.text;
    for (std::size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].start_pos, std::get<0>(row.expected[i])) << row.text;
      EXPECT_EQ(found[i].end_pos, std::get<1>(row.expected[i])) << row.text;
      EXPECT_EQ(found[i].canonical, std::get<2>(row.expected[i])) << row.text;
    }
  }
}

TEST_F(SynonymTest, RepeatedCanonicalReplacesTheListButKeepsBothVariants) {
  auto m = load(std::string(kHeader) + "graph,network;web,5,s\ngraph,plot;chart,5,s\n");
  // web comes from the first row but gets the list of the second, in which it does not appear
  // itself.
  EXPECT_EQ(m.find_synonyms("web").at(0).synonyms, (std::vector<std::string>{"plot", "chart", "graph"}));
  EXPECT_EQ(m.find_synonyms("network").at(0).canonical, "graph");
}

TEST_F(SynonymTest, LoadFailures) {
  auto missing = SynonymMatcher::from_csv((dir_ / "absent.csv").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Failed to open CSV file");

  // One bad row fails the whole load, whereas rows with a low count or too few usable variants are
  // merely skipped.
  const std::string bad_files[] = {
      "canonical,variants,variant_count\nmachine learning,ML;AI,5\n",  // no source column
      std::string(kHeader) + "machine learning,ML;AI,five,s\n",        // count not a number
      std::string(kHeader) + "machine learning,ML;AI,5\n",             // short row
      std::string(kHeader) + "machine learning,ML;AI,-1,s\n",          // negative count
      std::string(kHeader) + "machine learning,ML;\xff\xfe,5,s\n",     // not UTF-8
  };
  for (const auto& content : bad_files) {
    auto m = SynonymMatcher::from_csv(write("bad.csv", content));
    ASSERT_FALSE(m) << content;
    EXPECT_EQ(m.error().message, "Failed to parse CSV record") << content;
  }
  // The shared matcher falls back to the empty one.
  auto fallback = SynonymMatcher::from_optional_csv(write("bad.csv", bad_files[0]));
  EXPECT_EQ(fallback.add_synonyms_annotation("machine learning"), "machine learning");
  EXPECT_TRUE(SynonymMatcher::from_optional_csv(std::nullopt).find_synonyms("machine learning").empty());
}

TEST_F(SynonymTest, QuotedFieldsAndColumnOrder) {
  // The columns are found by their header names, here in reverse order. Unquoting turns the third
  // field into a, b;"cc", which is split at the semicolon only afterwards, so the comma stays
  // within the first variant.
  auto m = load("source,variant_count,variants,canonical\r\nx,6,\"a, b;\"\"cc\"\"\",\"deep learning\"\r\n");
  EXPECT_EQ(m.find_synonyms("\"cc\"").at(0).synonyms, (std::vector<std::string>{"a, b", "\"cc\"", "deep learning"}));
}

// Thousands of distinct characters: every term must still be found exactly.
TEST_F(SynonymTest, LargeAlphabets) {
  std::string csv = kHeader;
  std::vector<std::string> canonicals;
  // Each row uses the two characters c and c + 1, so steps of 2 give 1500 rows over 3000 distinct
  // characters.
  for (char32_t c = 0x4E00; c < 0x4E00 + 3000; c += 2) {
    const std::string a = utils::utf8::from_u32(std::u32string{c, static_cast<char32_t>(c + 1)});
    // The variant starts with the second character of its row, so each character of the range
    // begins some term.
    const std::string b = utils::utf8::from_u32(std::u32string{static_cast<char32_t>(c + 1), c, c});
    csv += a + "," + b + ";" + b + "x,5,s\n";
    canonicals.push_back(a);
  }
  auto m = load(csv);
  for (const auto& canonical : canonicals) {
    auto found = m.find_synonyms("<" + canonical + ">");
    ASSERT_EQ(found.size(), 1u) << canonical;
    EXPECT_EQ(found[0].canonical, canonical);
    EXPECT_EQ(found[0].start_pos, 1u);
  }
  // The second character of one row followed by the first of the next: both occur in the
  // dictionary, but no term has them in this order.
  EXPECT_TRUE(m.find_synonyms(utils::utf8::from_u32(U"\u4E01\u4E02")).empty());
}
