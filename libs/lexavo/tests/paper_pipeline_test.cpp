// The whole local pipeline through the entry on generated papers with linked
// citations: stage log, citation blocks with their references, the stored form read
// back and chunked.
#include <algorithm>
#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>

#include "chunk_splitter/chunker.hpp"
#include "chunk_splitter/pdf_tree.hpp"
#include "lexavo/lexavo.hpp"
#include "test_support/log_capture.hpp"

namespace {

lexavo::ParseResult parse_locally(const std::string& fixture) {
  lexavo::Lexavo entry;
  lexavo::pipeline::PipelineConfig config;
  config.local_mode = true;
  entry.pipeline_config = config;
  return entry.parse_doc(std::string(LEXAVO_TEST_DATA) + "/" + fixture);
}

TEST(PaperPipeline, AuthorYearCitationsResolveThroughTheWholePipeline) {
  test_support::LogCapture capture;
  auto result = parse_locally("paper-apa.pdf");
  ASSERT_TRUE(result) << result.error().display();
  std::vector<std::string> stage_lines;
  for (const auto& m : capture.messages())
    if (m.rfind("Starting stage: ", 0) == 0 || m.rfind("Completed stage: ", 0) == 0) stage_lines.push_back(m);
  std::vector<std::string> expected;
  for (const char* name : {"RemoveWatermarkStage", "ExtractParagraphStage", "detect_layout", "SanitizeTextStage",
                           "MergeParagraphStage", "rectification_attr", "build_doc_tree", "extract_citation"}) {
    expected.push_back(std::string("Starting stage: ") + name);
    expected.push_back(std::string("Completed stage: ") + name);
  }
  EXPECT_EQ(stage_lines, expected);

  const auto& blocks = (*result)["citation_blocks"];
  ASSERT_TRUE(blocks.is_array());
  ASSERT_EQ(blocks.size(), 3u) << blocks.dump(1);
  EXPECT_EQ(blocks[0]["reference_text"], "Smith, J. (2020). Title here.");
  // The wrapped citation: two blocks, one reference, sorted by page, top, left.
  EXPECT_EQ(blocks[1]["reference_text"], "Jones, K. (2019). Wrapped work.");
  EXPECT_EQ(blocks[2]["reference_text"], "Jones, K. (2019). Wrapped work.");
  for (const auto& b : blocks) {
    EXPECT_EQ(b["page_no"], 0);
    EXPECT_EQ(b["dest_page_no"], 1);
    EXPECT_EQ(b["page_size"]["page_width"], 612.0);
  }
  EXPECT_LT(blocks[1]["bbox"][1].get<double>(), blocks[2]["bbox"][1].get<double>());

  auto stored = chunk_splitter::pdf_chunker::pdf_tree::read_lexavo_resp(*result);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->citation_blocks.size(), 3u);
  std::string text;
  for (const auto& node : stored->tree) text += node.text + "\n";
  auto chunks = chunk_splitter::split_text_by_chunker(text, chunk_splitter::ChunkSplitterType::TokenChunker, 64, 8);
  ASSERT_TRUE(chunks) << chunks.error();
  EXPECT_FALSE(chunks->empty());
}

TEST(PaperPipeline, NumberedCitationResolves) {
  auto result = parse_locally("paper-ama.pdf");
  ASSERT_TRUE(result) << result.error().display();
  const auto& blocks = (*result)["citation_blocks"];
  ASSERT_EQ(blocks.size(), 1u) << blocks.dump(1);
  EXPECT_EQ(blocks[0]["text"], "[2]");
  EXPECT_EQ(blocks[0]["reference_text"], "[2] Baker B. Second.");
}

TEST(PaperPipeline, SlidesOfOneLetterBoxesKeepEveryLetter) {
  // Text boxes holding "A", "B", "C", "x", "y" and "z" (LibreOffice Impress) are words,
  // not stray glyphs of a symbol font: each reaches the tree (how boxes group into
  // nodes is the reading order's business).
  auto result = parse_locally("letters.pdf");
  ASSERT_TRUE(result) << result.error().display();
  std::vector<std::string> words;
  for (const auto& node : (*result)["tree"]) {
    std::istringstream in(node["text"].get<std::string>());
    for (std::string w; in >> w;) words.push_back(w);
  }
  std::sort(words.begin(), words.end());
  EXPECT_EQ(words, (std::vector<std::string>{"A", "B", "C", "x", "y", "z"}));
}

}  // namespace
