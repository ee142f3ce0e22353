// Style recognition, the reference list, and the numbered style's resolution.
#include <gtest/gtest.h>

#include "paper_citation/mappers/utils.hpp"
#include "paper_citation/paper_cite_mapper.hpp"
#include "test_support/log_capture.hpp"

namespace {

using paper_citation::PaperCiteMapper;

// Entries 2 and 12 share a digit, so a lookup of 2 that accepted any number containing it could
// land on the wrong line.
const std::string kPaper =
    "Body cites [2] and [12].\nReferences\n[1] Adams A. First.\n[2] Baker B. Second.\n[12] Clark C. Twelfth.";

// Only the first number is resolved. "1,2" gives entry 1, keeps the whole text as the citation and
// warns; "2-4" gives entry 2, keeps just "2" and warns too. "007" finds nothing, although the list
// has no lack of numbers.
TEST(AmaStyle, ResolvesTheEntryOfTheFirstNumber) {
  auto registry = PaperCiteMapper::create(kPaper);
  ASSERT_EQ(registry.style(), paper_citation::CitationStyle::AMA);
  ASSERT_TRUE(registry.references());
  EXPECT_EQ(registry.author_paper_citation_regex(), nullptr);
  struct Case {
    std::string citation;
    std::optional<std::string> reference;
    std::string citation_text;
    bool warns;
  } cases[] = {
      {"2", "[2] Baker B. Second.", "2", false},  {"12", "[12] Clark C. Twelfth.", "12", false},
      {"1", "[1] Adams A. First.", "1", false},   {"1,2", "[1] Adams A. First.", "1,2", true},
      {"2-4", "[2] Baker B. Second.", "2", true}, {"007", std::nullopt, "", false},
      {"no digits", std::nullopt, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.citation);
    // A fresh capture for each case keeps the warning count to that one lookup.
    test_support::LogCapture capture;
    auto found = registry.map_citation(c.citation);
    ASSERT_EQ(found.has_value(), c.reference.has_value());
    if (found) {
      EXPECT_EQ(found->reference_text, *c.reference);
      EXPECT_EQ(found->citation_text, c.citation_text);
    }
    EXPECT_EQ(capture.count_prefix("find multiple citations in the citation text: "), c.warns ? 1u : 0u);
  }
}

// What follows the heading matters: an author-year entry selects APA. A list numbered "1." still
// gets a style but resolves nothing, and a heading with its first entry on the same line gets a
// style but no reference list.
TEST(AmaStyle, RecognitionNeedsTheNumberedHeading) {
  EXPECT_EQ(PaperCiteMapper::create("References\nSmith, J. (2019). A paper.").style(),
            paper_citation::CitationStyle::APA);
  EXPECT_FALSE(PaperCiteMapper::create("no heading at all").map_citation("1"));
  auto list_with_dots = PaperCiteMapper::create("References\n1. Adams A. First.");
  EXPECT_TRUE(list_with_dots.style());
  EXPECT_FALSE(list_with_dots.map_citation("1"));
  auto inline_heading = PaperCiteMapper::create("References [1] Adams A. First.");
  EXPECT_TRUE(inline_heading.style());
  EXPECT_FALSE(inline_heading.references());
  EXPECT_FALSE(inline_heading.map_citation("1"));
}

// Pins the exact pattern text that the style mappers extend. The first name is tied to a line
// start, each further one must follow "and" or "&", and an empty author list gives an empty
// pattern.
TEST(AuthorNameRegex, Pieces) {
  using paper_citation::mappers::utils::make_author_name_regex;
  EXPECT_EQ(make_author_name_regex({}), "");
  EXPECT_EQ(make_author_name_regex({"Smith"}), R"(^\s*(?>(?:[A-Z][\w\-\h]*?)??\bSmith\b).*?)");
  EXPECT_EQ(make_author_name_regex({"Smith", "Jones"}),
            R"(^\s*(?>(?:[A-Z][\w\-\h]*?)??\bSmith\b).*?(?:and|&)\s*(?>(?:[A-Z][\w\-\h]*?)??\bJones\b).*?)");
}

}  // namespace
