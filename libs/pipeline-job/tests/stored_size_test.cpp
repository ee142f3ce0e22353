// Texts refused from their bytes alone: a CSV whose sheet the database could never hold,
// a text the office suite could not set within its time. The bounds are held to real
// conversions and parses in parse_document_test.
#include <gtest/gtest.h>

#include <string>

#include "pipeline_job/task/stored_size.hpp"
#include "test_support/config_env.hpp"

namespace {

using namespace pipeline_job::task::stored_size;

std::string lines(std::size_t count, const std::string& line) {
  std::string out;
  out.reserve(count * (line.size() + 1));
  for (std::size_t i = 0; i < count; ++i) out += line + "\n";
  return out;
}

// Words of a list, two to five characters each, one to a line.
std::string word_list(std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += "w" + std::to_string(i % 9973) + "\n";
  return out;
}

std::string prose(std::size_t characters) {
  std::string out;
  while (out.size() < characters) out += "the measured samples were compared with the reference series ";
  return out.substr(0, characters);
}

const std::string kTooLargeToStore = "The file is too large to store: its content would take at least ";
const std::string kTooLargeToConvert = "The file is too large to convert: its text would fill ";
const std::string kWhatToDo = "Split the file into smaller files and add them again.";

class StoredSize : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test_support::fill_config_environment(); }
};

TEST_F(StoredSize, ACsvIsRefusedOnlyPastTheRowsTheDatabaseCanHold) {
  // About 570,000 rows of one short cell fit the database's 268,435,455 bytes.
  EXPECT_FALSE(refusal("csv", lines(550'000, "1")));
  const auto refused = refusal("csv", lines(600'000, "1"));
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->starts_with(kTooLargeToStore)) << *refused;
  EXPECT_TRUE(refused->ends_with(" bytes in the database, past its limit of 268435455 bytes for one document's "
                                 "content. " + kWhatToDo))
      << *refused;
  // The cells' text takes room of its own: fewer rows of longer cells do not fit.
  EXPECT_TRUE(refusal("csv", lines(500'000, std::string(100, 'x'))));
  // Records of separators and blanks alone, and line breaks inside quotes, make no rows.
  EXPECT_FALSE(refusal("csv", lines(600'000, ", ;\t\"\"") + "a,b\n"));
  EXPECT_FALSE(refusal("csv", "\"" + lines(600'000, "x") + "\",1\n"));
  EXPECT_EQ(least_tree_bytes("csv", "a,b\n, ,\n\"x\ny\",1\r\n;;\n\nlast"),
            least_tree_bytes("csv", "a,b\n\"x\ny\",1\nlast"));
  // The office suite reads 1,048,576 rows of a sheet and leaves the rest: rows past those
  // change nothing.
  EXPECT_EQ(refusal("csv", lines((1u << 20) + 1, "7")), refusal("csv", lines(3'000'000, "7")));
  EXPECT_NE(refusal("csv", lines((1u << 20) - 1, "7")), refusal("csv", lines(3'000'000, "7")));
}

// The spreadsheet reader reads a sheet whose used range spans at most 5,000,000 cells: a
// CSV whose rows span more is refused from its bytes, counted from each row's first
// field that holds anything to its last, at the separator the records show.
TEST_F(StoredSize, ACsvIsRefusedPastTheCellsOneSheetMayHold) {
  const auto row = [](int fields, const std::string& field, char separator = ',') {
    std::string out;
    for (int i = 0; i < fields; ++i) out += (i ? std::string(1, separator) : "") + field;
    return out;
  };
  const std::string kTooLargeToRead = "The file is too large to read: its sheet would span at least ";
  const struct {
    const char* name;
    std::string text;
    std::string said;  // the start of the refusal; empty for none
  } cases[] = {
      {"5,120,000 cells", lines(5000, row(1024, "1")), kTooLargeToRead + "5120000 cells, past the 5000000"},
      {"4,915,200 cells", lines(4800, row(1024, "1")), ""},
      {"by semicolons", lines(5000, row(1024, "1", ';')), kTooLargeToRead + "5120000 cells"},
      {"empty fields around", lines(5000, ",,," + row(1000, "1") + ",,,"), ""},
      {"separators inside quotes", lines(10000, "\"" + row(1024, "1") + "\""), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto refused = refusal("csv", c.text);
    EXPECT_EQ(refused.value_or("").substr(0, c.said.size()), c.said);
    EXPECT_EQ(refused.has_value(), !c.said.empty()) << refused.value_or("");
    if (refused) {
      EXPECT_TRUE(refused->ends_with(kWhatToDo)) << *refused;
    }
  }
}

TEST_F(StoredSize, ATextIsRefusedByItsPrintedLinesNotByItsSize) {
  const struct {
    const char* name;
    std::string text;
    bool refused;
  } rows[] = {
      // Short lines: each is a printed line of its own.
      {"22 MB of a word list", word_list(4'900'000), true},
      {"600,000 words", word_list(600'000), true},
      {"200,000 words", word_list(200'000), false},
      {"22 MB of prose lines", lines(320'000, prose(70)), true},
      {"12 MB of prose lines", lines(170'000, prose(70)), false},
      // Long lines: each goes on over as many printed lines as it fills.
      {"45 MB in 30 lines", lines(30, prose(1'500'000)), true},
      {"45 MB in one line", prose(45'000'000), true},
      {"15 MB in 10 lines", lines(10, prose(1'500'000)), false},
      // At the bound: its printed lines are converted (within the suite's time-out, as
      // bench/printed_lines shows), one more is not.
      {"the bound's printed lines", lines(kMostPrintedLines - 1, ""), false},
      {"one printed line past the bound", lines(kMostPrintedLines, ""), true},
      {"the bound's printed lines in one line", prose(kMostPrintedLines * kCharactersPerPrintedLine), false},
      {"one character past them in one line", prose(kMostPrintedLines * kCharactersPerPrintedLine + 1), true},
      // Characters, not bytes, fill a line: 27 MB of three-byte letters make 9 million, of
      // two columns each.
      {"27 MB of Han characters in long lines", lines(900, [] {
         std::string line;
         for (int i = 0; i < 10'000; ++i) line += "\xE5\x9B\xBE";
         return line;
       }()),
       false},
      // A full-width character fills two columns of a printed line: 60 Han characters to
      // a line fill two printed lines, as 60 Latin letters fill one.
      {"130,000 lines of 60 Han characters", lines(130'000, [] {
         std::string line;
         for (int i = 0; i < 60; ++i) line += "\xE5\x9B\xBE";
         return line;
       }()),
       true},
      {"130,000 lines of 60 letters", lines(130'000, prose(60)), false},
  };
  for (const char* type : {"plain", "markdown"}) {
    for (const auto& r : rows) {
      SCOPED_TRACE(std::string(type) + ": " + r.name);
      const auto refused = refusal(type, r.text);
      ASSERT_EQ(refused.has_value(), r.refused) << refused.value_or("");
      if (!refused) continue;
      EXPECT_TRUE(refused->starts_with(kTooLargeToConvert)) << *refused;
      EXPECT_TRUE(refused->ends_with(" printed lines, past the 250000 the office suite is sure to set within its time "
                                     "limit of 300 seconds. " + kWhatToDo))
          << *refused;
    }
  }
  // Other kinds are not judged from their bytes.
  EXPECT_FALSE(refusal("pdf", rows[0].text));
  EXPECT_FALSE(refusal("octet-stream", rows[0].text));
}

}  // namespace
