// The shared text patterns: every one compiles, and the documented cases.
#include <gtest/gtest.h>

#include "lexavo/stages/patterns.hpp"

namespace {

using namespace lexavo::stages::patterns;

// Puts each shared text pattern next to short texts that it must or must not match, most of them
// through one table and one loop. The patterns are reached by calling accessor functions, which
// return a reference to a Regex. Behaviour that a plain yes or no cannot show, such as an empty
// match or the content of the font name set, is checked after the loop. A separate test feeds the
// two page number patterns a long text that never completes a match.
TEST(Patterns, DocumentedCases) {
  struct Case {
    // A row keeps the accessor itself, not its result, so the pattern is fetched when the loop
    // calls it. The name beside it serves the failure message only.
    const Regex& (*pattern)();
    std::string name, text;
    bool matches;
  } cases[] = {
      {PDF_PAGE, "PDF_PAGE", "12", true},
      {PDF_PAGE, "PDF_PAGE", " - 12 - ", true},
      {PDF_PAGE, "PDF_PAGE", "3 / 10", true},
      {PDF_PAGE, "PDF_PAGE", "1 2 3", true},
      {PDF_PAGE, "PDF_PAGE", "第3页 共10页", true},
      {PDF_PAGE, "PDF_PAGE", "12.", false},
      {PDF_PAGE, "PDF_PAGE", "Page 12", false},
      {PDF_PAGE, "PDF_PAGE", "12\\x", true},
      {PERCENT, "PERCENT", "45%", true},
      {PERCENT, "PERCENT", "4.5%", true},
      {PERCENT, "PERCENT", "5%", false},
      {PERCENT, "PERCENT", "4.5 %", false},
      {IMG_MATCHER, "IMG_MATCHER", "Fig. 3", true},
      {IMG_MATCHER, "IMG_MATCHER", "Figure 12", true},
      {IMG_MATCHER, "IMG_MATCHER", "Table IV", true},
      {IMG_MATCHER, "IMG_MATCHER", "Figure3", false},
      {IMG_MATCHER, "IMG_MATCHER", "table 1", false},
      {IMG_MATCHER, "IMG_MATCHER", "FIG. 1 – Les dimensions", true},
      {IMG_MATCHER, "IMG_MATCHER", "Tabelle 2.1.: Satzspiegelmaße", true},
      {IMG_MATCHER, "IMG_MATCHER", "Tableau 3 : Principales causes", true},
      {IMG_MATCHER, "IMG_MATCHER", "Abbildung 3.2.: Ein Rechteck", true},
      {IMG_MATCHER, "IMG_MATCHER", "Tabellen 2 und 3", false},
      {END_PUNCT, "END_PUNCT", "Done.", true},
      {END_PUNCT, "END_PUNCT", "完成。", true},
      {END_PUNCT, "END_PUNCT", "Done. ", false},
      {CATALOGUE_SERIAL, "CATALOGUE_SERIAL", "Introduction ...... 12", true},
      {CATALOGUE_SERIAL, "CATALOGUE_SERIAL", "1.2 Method_____ 7", true},
      {CATALOGUE_SERIAL, "CATALOGUE_SERIAL", "Introduction .... 12", false},
      {RF_NAME, "RF_NAME", "Smith, J.", true},
      {RF_NAME, "RF_NAME", "Van-Dyke, A. B", true},
      {RF_NAME, "RF_NAME", "Smith J.", false},
      {FOOTNOTES, "FOOTNOTES", "Copyright © 2020", true},
      {FOOTNOTES, "FOOTNOTES", "Smith et al.", true},
      {FOOTNOTES, "FOOTNOTES", "1https://example.org", true},
      {FOOTNOTES, "FOOTNOTES", "∗Equal contribution", true},
      {FOOTNOTES, "FOOTNOTES", "Plain text", false},
      {LIST_CHAR_BADCASE, "LIST_CHAR_BADCASE", "[12]. Next", true},
      {LIST_CHAR_BADCASE, "LIST_CHAR_BADCASE", "[12] holds.", false},
      {SERIAL_NUMBER, "SERIAL_NUMBER", "1.2 %", true},
      {SERIAL_NUMBER, "SERIAL_NUMBER", "第三章。", true},
      {SERIAL_NUMBER_CONFUSE, "SERIAL_NUMBER_CONFUSE", "(1)\\s%", true},
      {SERIAL_NUMBER_LAST, "SERIAL_NUMBER_LAST", "见下图", true},
      {SERIAL_NUMBER_LAST, "SERIAL_NUMBER_LAST", "a\\ss,", true},
      {SERIAL_NUMBER_LAST, "SERIAL_NUMBER_LAST", "a,", false},
      {PARA_LIST_CHAR, "PARA_LIST_CHAR", "• item", true},
      {CHINESE_CHAR, "CHINESE_CHAR", "abc中", true},
      {CHINESE_CHAR, "CHINESE_CHAR", "abc", false},
      {FORMULA, "FORMULA", "x = y", true},
      {FORMULA, "FORMULA", "\U0001D70C", true},
      {FORMULA, "FORMULA", "plain", false},
      {FORMULA, "FORMULA", "x{", false},
      {PUNCTUATION, "PUNCTUATION", "。", true},
      {PART_URL, "PART_URL", "a.b/c", true},
      {LEFT_BRACKETS, "LEFT_BRACKETS", "《", true},
      {RIGHT_BRACKETS, "RIGHT_BRACKETS", "]", true},
      {PUNCTUATION_RE, "PUNCTUATION_RE", "、", true},
      {TEXT_FILTER_ENG, "TEXT_FILTER_ENG", "a...", true},
      {PDF_PAGE_WITH_FOOTER, "PDF_PAGE_WITH_FOOTER", "see 7 here", true},
  };
  // A pattern may match anywhere in the text unless it anchors itself: "abc中" passes CHINESE_CHAR
  // through its last character, while one trailing space is enough to make "Done. " fail
  // END_PUNCT.
  for (const auto& c : cases) EXPECT_EQ(c.pattern().is_match(c.text), c.matches) << c.name << " on " << c.text;

  // With no leading blank this pattern still matches, with zero width at offset 0. A caller
  // therefore cannot take a found match as proof that something was there to strip.
  auto empty = TEXT_FILTER_CH().first("abc");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->start(), 0u);
  EXPECT_EQ(empty->end(), 0u);
  auto spaces = TEXT_FILTER_CH().first("  abc");
  ASSERT_TRUE(spaces);
  EXPECT_EQ(spaces->group(0), "  ");
  // Lookup in the set is case-sensitive, so callers must keep the font name's capitals.
  EXPECT_EQ(FNT_SET().count("CMMI10"), 1u);
  EXPECT_EQ(FNT_SET().count("cmmi10"), 0u);
}

TEST(Patterns, UntrustedTextStaysBounded) {
  std::string pairs;
  // 第 takes three bytes in UTF-8 and x one, so the text grows to 16000 bytes with 4000 possible
  // starting points.
  for (int i = 0; i < 4000; ++i) pairs += "第x";
  // No 页 anywhere: the nested [\s\S]+ alternatives would grow with the square.
  EXPECT_FALSE(PDF_PAGE().is_match(pairs));
  EXPECT_FALSE(PDF_PAGE_WITH_FOOTER().is_match(pairs));
}

}  // namespace
