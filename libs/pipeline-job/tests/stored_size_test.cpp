// The bound a text's stored content can never pass, read from its bytes alone: exact at
// its edge for a CSV's rows, and for a text's lines refused only past it. What the real
// conversion and parse store is held against it in parse_document_test.
#include <gtest/gtest.h>

#include <string>

#include "conf/config.hpp"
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

class StoredSize : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test_support::fill_config_environment(); }
};

TEST_F(StoredSize, ACsvIsRefusedOnlyPastTheRowsTheDatabaseCanHold) {
  // 574,808 rows of the smallest entry fit the 268,435,455 bytes; one more does not.
  const std::size_t most = kMostStoredArrayBytes / 467;
  EXPECT_EQ(least_tree_bytes("csv", lines(most, "1")), most * 467);
  EXPECT_FALSE(refusal("csv", lines(most, "1")));
  const auto refused = refusal("csv", lines(most + 1, "1"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused,
            "The file is too large to store: its content would take at least 268435803 bytes in the database, past its "
            "limit of 268435455 bytes for one document's content. Split the file into smaller files and add them "
            "again.");
  // Rows of separators and blanks alone, and line breaks inside quotes, make no rows.
  EXPECT_EQ(least_tree_bytes("csv", "a,b\n, ,\n\"x\ny\",1\r\n;;\n\nlast"), 3u * 467);
  // The office suite keeps at most 1,048,576 rows of a sheet.
  EXPECT_EQ(least_tree_bytes("csv", lines((1u << 20) + 5, "7")), (1u << 20) * 467ull);
}

TEST_F(StoredSize, ATextIsRefusedByItsLinesNotByItsSize) {
  // 22 MB of a word list cannot be stored; 22 MB of prose can, and so can half the list.
  const std::string list = word_list(4'900'000);
  ASSERT_GT(list.size(), 22'000'000u);
  for (const char* type : {"plain", "markdown"}) {
    SCOPED_TRACE(type);
    const auto refused = refusal(type, list);
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->starts_with("The file is too large to store: its content would take at least ")) << *refused;
    EXPECT_NE(refused->find("past its limit of 268435455 bytes"), std::string::npos) << *refused;
    EXPECT_FALSE(refusal(type, word_list(2'450'000)));
  }
  const std::string prose =
      lines(320'000, "The measured samples were compared with the reference series of the earlier runs.");
  ASSERT_GT(prose.size(), 22'000'000u);
  EXPECT_FALSE(refusal("plain", prose));
  // Lines of one character, blank lines and blanks count for nothing.
  EXPECT_EQ(least_tree_bytes("plain", lines(1000, "x") + lines(1000, "") + lines(1000, " \t ")), 0u);
  // Other kinds are not judged from their bytes.
  EXPECT_EQ(least_tree_bytes("pdf", list), 0u);
}

TEST_F(StoredSize, AnotherDocumentServiceReadsTextsItsOwnWay) {
  const std::string list = word_list(4'900'000);
  conf::update_config([](conf::Config& c) { c.doc_service_type = "unstructured"; });
  EXPECT_EQ(least_tree_bytes("plain", list), 0u);
  EXPECT_GT(least_tree_bytes("csv", lines(10, "1")), 0u);
  conf::update_config([](conf::Config& c) { c.doc_service_type = "lexavo"; });
  EXPECT_TRUE(refusal("plain", list));
}

}  // namespace
