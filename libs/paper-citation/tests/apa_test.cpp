// The author-year style: citation parts, reference lines and the registry's choice.
#include <gtest/gtest.h>

#include "paper_citation/mappers/apa.hpp"
#include "paper_citation/paper_cite_mapper.hpp"
#include "test_support/log_capture.hpp"

namespace {

using paper_citation::mappers::APAMapper;

// The letter after a year belongs to the year, as in "2018a", and of two years only the first is
// kept. With "et al." the named author stands alone and the flag tells that there are more.
TEST(ApaStyle, CitationParts) {
  struct Case {
    std::string citation;
    std::vector<std::string> authors;
    std::string year;
    std::optional<std::string> page;
    bool et_al;
  } cases[] = {
      {"(Smith, 2020)", {"Smith"}, "2020", std::nullopt, false},
      {"(Smith & Jones, 2020, p. 15)", {"Smith", "Jones"}, "2020", "15", false},
      {"(Smith et al., 2019)", {"Smith"}, "2019", std::nullopt, true},
      {"(Smith, Jones, and Brown, 2018a)", {"Smith", "Jones", "Brown"}, "2018a", std::nullopt, false},
      {"(Smith, 2020a, 2020b)", {"Smith"}, "2020a", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.citation);
    // The extraction is static, so it is tested here without a paper or a reference list.
    auto found = APAMapper::extract_general_citations_by_regex(APAMapper::citation_in_paren(), c.citation);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->info.authors, c.authors);
    EXPECT_EQ(found->info.year, c.year);
    EXPECT_EQ(found->info.page, c.page);
    EXPECT_EQ(found->info.et_al, c.et_al);
  }
  // The narrative form is refused by the parenthesised pattern even though its year stands in
  // parentheses; the other pattern has to take it.
  EXPECT_FALSE(APAMapper::extract_general_citations_by_regex(APAMapper::citation_in_paren(), "Smith and Jones (2020)"));
  auto narrative =
      APAMapper::extract_general_citations_by_regex(APAMapper::citation_out_of_paren(), "Smith and Jones (2020)");
  ASSERT_TRUE(narrative);
  EXPECT_EQ(narrative->info.authors, (std::vector<std::string>{"Smith", "Jones"}));
  EXPECT_EQ(APAMapper::extract_year_and_page_from_text("(2019, p. 4)"),
            std::make_pair(std::string("2019"), std::optional<std::string>("4")));
}

// "(Smith, 2020)" must give the single-author line, which stands above the joint one with the same
// surname and year. "(Smith et al., 2019)" has to pass both of those to reach the team entry. The
// citation with page 15 is expected to find nothing, although the joint entry has both names and
// the year. The last two cases lack the comma or give a page range, and resolve to nothing either.
TEST(ApaStyle, ReferenceLines) {
  const std::string paper =
      "Text cites (Smith, 2020).\nReferences\nBrown, A. (2018a). First paper.\nSmith, J. (2020). Title here.\n"
      "Smith, J., & Jones, K. (2020). Joint work.\nSmith, J., Lee, M., & Kim, H. (2019). Team work.";
  auto registry = paper_citation::PaperCiteMapper::create(paper);
  ASSERT_EQ(registry.style(), paper_citation::CitationStyle::APA);
  ASSERT_NE(registry.author_paper_citation_regex(), nullptr);
  struct Case {
    std::string citation;
    std::optional<std::string> line;
  } cases[] = {
      {"(Smith, 2020)", "Smith, J. (2020). Title here."},
      {"(Smith & Jones, 2020, p. 15)", std::nullopt},
      {"(Smith et al., 2019)", "Smith, J., Lee, M., & Kim, H. (2019). Team work."},
      {"(Smith 2020)", std::nullopt},
      {"(Smith, 2020, pp. 15\u201317)", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.citation);
    auto found = registry.map_citation(c.citation);
    ASSERT_EQ(found.has_value(), c.line.has_value());
    if (found) EXPECT_EQ(found->reference_text, *c.line);
  }
}

// The upper-case heading is recognised before an author-year entry but not before a numbered one,
// while "References" followed by "[1]" selects AMA.
TEST(ApaStyle, HeadingsDecideTheStyle) {
  EXPECT_EQ(paper_citation::PaperCiteMapper::create("REFERENCES\nSmith, J. (2020).").style(),
            paper_citation::CitationStyle::APA);
  EXPECT_FALSE(paper_citation::PaperCiteMapper::create("REFERENCES\n[1] Smith.").style());
  EXPECT_EQ(paper_citation::PaperCiteMapper::create("References\n[1] Smith.").style(),
            paper_citation::CitationStyle::AMA);
}

// Guards against runaway backtracking in the reference search. The first list has no match at all:
// the digit 0 to 6 appended to each name means that Smith never stands as a whole word, and the
// last line is a million capitals without a break.
TEST(ApaStyle, LongCrafedListsStayBounded) {
  std::string list = "References\n";
  for (int i = 0; i < 200; ++i)
    list += "Alpha Beta Gamma Delta Epsilon Zeta Eta Theta Iota Smith" + std::to_string(i % 7) + "\n";
  list += std::string(1'000'000, 'A');
  auto registry = paper_citation::PaperCiteMapper::create(list);
  test_support::LogCapture capture;
  EXPECT_FALSE(registry.map_citation("(Smith, 2020)"));

  // 20,000 lines that nearly match, then the entry: found, and only its own line.
  struct Case {
    // Each line comes close to a match in its own way, by capitalised runs, repeated names or a
    // wrong year, so a search that retries too much would show in the running time.
    std::string name, line;
  } crafted[] = {
      {"capitalised words without punctuation", "Alpha Beta Gamma Delta Epsilon Zeta Eta Theta Iota Kappa"},
      {"the name with another year", "Smith Smith Smith, J. (2021). Smith Smith 20201 Smith 2019."},
      {"the name in a word run", "Aaaa Bbbb Smith Cccc Smith Dddd Smith Eeee Smith Ffff"},
      {"the name many times, the year with a digit after it",
       [] {
         // "20201" begins with the wanted 2020 but goes on with a digit, so it must not count as
         // the year, whichever of the 40 names the search starts from.
         std::string line;
         for (int i = 0; i < 40; ++i) line += "Smith ";
         return line + "(20201) 20201 20201.";
       }()},
  };
  for (const auto& c : crafted) {
    std::string references = "References\n";
    for (int i = 0; i < 20'000; ++i) references += c.line + "\n";
    // The true entry comes last, so the search must get through all 20,000 near misses without
    // giving up, and return none of their text.
    references += "Smith, J. (2020). The entry.\n";
    auto found = paper_citation::PaperCiteMapper::create(references).map_citation("(Smith, 2020)");
    ASSERT_TRUE(found) << c.name;
    EXPECT_EQ(found->reference_text, "Smith, J. (2020). The entry.") << c.name;
  }
}

}  // namespace
