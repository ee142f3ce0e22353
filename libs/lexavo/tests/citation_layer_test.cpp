// The citation layer collector on a generated page of linked citation marks, and its
// character and overlap rules on small records.
#include <gtest/gtest.h>

#include "fixture_files.hpp"
#include "lexavo/citation_layer.hpp"
#include "test_support/log_capture.hpp"

namespace {

using namespace lexavo;

TEST(CitationLayer, OverlapRule) {
  const pdf::Rect link{0, 0, 10, 10};
  EXPECT_TRUE(under_link(link, {4, 0, 14, 10}));         // 60 % inside
  EXPECT_FALSE(under_link(link, {4.1F, 0, 14.1F, 10}));  // 59 %
  EXPECT_FALSE(under_link(link, {10, 0, 20, 10}));       // touching only
  EXPECT_FALSE(under_link(link, {5, 0, 5, 10}));         // no width
}

TEST(CitationLayer, DiacriticJoinsTheFollowingLetter) {
  pdf::TextLines lines = {
      {{0xB4, {0, 0, 5, 10}}, {'e', {5, 0, 10, 10}}, {0xB4, {10, 0, 15, 10}}, {'1', {15, 0, 20, 10}}}};
  auto chars = page_characters(lines, 3, 7);
  ASSERT_EQ(chars.size(), 3u);
  EXPECT_EQ(chars[0].text, "e\u0301");
  EXPECT_EQ(chars[0].rect, (pdf::Rect{0, 0, 5, 10}));
  EXPECT_EQ(chars[0].index, 7u);
  EXPECT_TRUE(chars[0].line_start);
  EXPECT_EQ(chars[1].text, "\u00B4");
  EXPECT_TRUE(chars[2].line_end);
  EXPECT_EQ(chars[2].page_no, 3);
}

TEST(CitationLayer, LinkedMarksBecomeLayers) {
  auto doc = pdf::WrappedPdfDocument::from_bytes(read_fixture("cites.pdf"));
  ASSERT_TRUE(doc) << doc.error();
  test_support::LogCapture capture;
  auto layers = CitationLayerCollector(*doc, nullptr).collect_citation_layers();
  ASSERT_TRUE(layers) << layers.error();
  std::vector<std::string> texts;
  for (const auto& l : *layers) texts.push_back(l.text);
  // [13] links elsewhere than "cite…" and gives nothing; the wrapped pair is one group
  // joined by the line end's space; "(2019a;b)" gives two papers.
  EXPECT_EQ(texts, (std::vector<std::string>{"[12]", "Smith 2019", "Smith et al. (2019a", "Smith et al. ( 2019b"}));
  ASSERT_EQ(layers->size(), 4u);
  EXPECT_EQ((*layers)[0].dest_page_no, 1);
  EXPECT_EQ((*layers)[0].uri, "#nameddest=cite.ref12");
  EXPECT_EQ((*layers)[1].text_blocks.size(), 2u);
  EXPECT_EQ((*layers)[2].text_blocks.size(), 1u);
  EXPECT_EQ((*layers)[3].text_blocks.size(), 1u);
  EXPECT_EQ((*layers)[3].text_blocks[0].text, ";b)");
  EXPECT_TRUE(capture.contains("collected 4 citation layers"));
}

TEST(CitationLayer, PaperTextBeyondTheGroupIsLogged) {
  std::vector<CitationLayer> layers;
  test_support::LogCapture capture;
  CitationLayerCollector::create_citation_layer_for_paper_sequence({TextBlock{}}, "Smith ( 2019b", 1, false, layers);
  EXPECT_TRUE(layers.empty());
  EXPECT_TRUE(capture.contains("Failed to find text block for paper text: Smith ( 2019b"));
}

}  // namespace
