// The author-page and note-number styles with their documented cases.
#include <gtest/gtest.h>

#include "paper_citation/paper_cite_mapper.hpp"
#include "test_support/log_capture.hpp"

namespace {

using paper_citation::CitationStyle;
using paper_citation::PaperCiteMapper;

// The misses are of two kinds. "(Jones 45)" is well formed, but the Jones line holds only 40-50,
// so the search fails and logs an error. The other three do not parse as citations and return
// before anything is logged. "(Smith and Lee 112)" also shows that a first name may stand between
// "and" and the surname.
TEST(MlaStyle, AuthorsAndPageFindTheLine) {
  auto registry = PaperCiteMapper::create(
      "Text (Smith 45).\nWorks Cited\nJones, Mary. The Book. Press, 2010, pp. 40-50.\nSmith, John. Another Book. Press, "
      "2015, p. 45.\nSmith, John, and Ann Lee. Joint Book. Press, 2018, 112.\nBrown, Tom, et al. Team Work. Press, 2019, 7.");
  ASSERT_EQ(registry.style(), CitationStyle::MLA);
  struct Case {
    std::string citation;
    std::optional<std::string> line;
    bool logs;
  } cases[] = {
      {"(Smith 45)", "Smith, John. Another Book. Press, 2015, p. 45.", false},
      {"(Smith and Lee 112)", "Smith, John, and Ann Lee. Joint Book. Press, 2018, 112.", false},
      {"(Brown et al. 7)", "Brown, Tom, et al. Team Work. Press, 2019, 7.", false},
      {"(Jones 45)", std::nullopt, true},
      {"(Smith, 45)", std::nullopt, false},
      {"(smith 45)", std::nullopt, false},
      {"(O'Neil 3)", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.citation);
    test_support::LogCapture capture;
    auto found = registry.map_citation(c.citation);
    ASSERT_EQ(found.has_value(), c.line.has_value());
    if (found) {
      EXPECT_EQ(found->reference_text, *c.line);
      EXPECT_EQ(found->citation_text, c.citation);
    }
    EXPECT_EQ(capture.count_prefix("Can't find reference for citation: "), c.logs ? 1u : 0u);
  }
}

TEST(ChicagoStyle, SuperscriptNumbersNameLines) {
  std::string list = "Bibliographies\n";
  for (int i = 1; i <= 12; ++i) list += "Entry " + std::to_string(i) + (i == 5 ? "\r\n" : "\n");
  auto registry = PaperCiteMapper::create(list);
  ASSERT_EQ(registry.style(), CitationStyle::Chicago);
  struct Case {
    std::string citation;
    std::optional<std::string> line;
    // A message prefix expected exactly once; when empty, the log is not checked.
    std::string warns_or_errors;
  } cases[] = {
      {"as noted\u00B9\u00B2", "Entry 12", ""},
      {"\u00B9\u2070", "Entry 10", ""},
      {"\u2075", "Entry 5", ""},
      {"\u00B9,\u00B2", "Entry 1", "find multiple citations in the citation text: "},
      {"\u2070", std::nullopt, "Can't find reference for citation: "},
      {"\u00B2\u00BD", std::nullopt, ""},
      {std::string(20 * 3, 'x')
           .replace(
               0, 60,
               "\u2079\u2079\u2079\u2079\u2079\u2079\u2079\u2079\u2079\u2079\u2079\u2079\u2079\u2079\u2079\u2079\u2079\u2079\u2079\u2079"),
       std::nullopt, ""},
  };
  // Zero names no line and logs an error, a fraction sign after the digit gives no result, and
  // neither do twenty nines, a number beyond 64 bits.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.citation);
    test_support::LogCapture capture;
    auto found = registry.map_citation(c.citation);
    ASSERT_EQ(found.has_value(), c.line.has_value());
    if (found) EXPECT_EQ(found->reference_text, *c.line);
    if (!c.warns_or_errors.empty()) EXPECT_EQ(capture.count_prefix(c.warns_or_errors), 1u);
  }
}

// Position in the text decides, not the order of the style table: the second paper gives AMA
// although MLA is tried earlier.
TEST(StyleRegistry, LeftmostHeadingWins) {
  EXPECT_EQ(PaperCiteMapper::create("Works Cited\nA.\nReferences\n[1] B.").style(), CitationStyle::MLA);
  EXPECT_EQ(PaperCiteMapper::create("References\n[1] B.\nWorks Cited\nA.").style(), CitationStyle::AMA);
  auto indented = PaperCiteMapper::create("Works Cited\n\n  Smith, John. A.");
  ASSERT_TRUE(indented.references());
  // The blank line goes with the heading, while the indentation of the first entry stays.
  EXPECT_EQ(*indented.references(), "  Smith, John. A.");
}

}  // namespace
