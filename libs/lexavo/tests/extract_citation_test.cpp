// The citation stage on a generated page of linked citation marks with a numbered
// reference list in the tree.
#include <gtest/gtest.h>

#include "fixture_files.hpp"
#include "lexavo/stages/extract_citation.hpp"
#include "test_support/log_capture.hpp"

namespace {

using namespace lexavo;

// Runs the citation stage alone on a context filled by hand, without the stages that would build
// the tree. It needs the PDF's bytes for the citation marks and the tree for the reference list,
// and writes what it resolves to the tree's citation_blocks. The run counts as a success whatever
// happens, so the tests read the outcome from the blocks and the log.
TreeNode node(std::int32_t page, std::string text) {
  TreeNode n;
  n.page_no = page;
  n.text = std::move(text);
  n.display.page_width = 612;
  n.display.page_height = 792;
  n.type = "SECTION-TEXT";
  return n;
}

TEST(ExtractCitation, NumberedCitationResolvesWithItsBox) {
  pipeline::PipelineContext context;
  context.content = read_fixture("cites.pdf");
  // The list is found by its "References" heading with the entries on the lines after it. It has
  // an entry for 12 but none for 13, so one block is expected.
  context.doc_tree =
      DocTree{{node(0, "as shown by [12] and [13] in"), node(1, "References\n[12] Clark C. Twelfth.")}, {}};
  test_support::LogCapture capture;
  ASSERT_TRUE(stages::ExtractCitationStage().run(context));
  ASSERT_TRUE(context.doc_tree->citation_blocks);
  const auto& blocks = *context.doc_tree->citation_blocks;
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].page_no, 0);
  EXPECT_EQ(blocks[0].dest_page_no, 1);
  EXPECT_EQ(blocks[0].text, "[12]");
  EXPECT_EQ(blocks[0].citation_text, "12");
  EXPECT_EQ(blocks[0].reference_text, "[12] Clark C. Twelfth.");
  // The twelve characters of "as shown by " precede the mark; at 6 units each from the left edge
  // at 72, its box starts at 144.
  EXPECT_EQ(blocks[0].bbox[0], 72.0F + 6 * 12);
  EXPECT_EQ(blocks[0].page_size.page_width, 612.0F);
  // The author-year citations have no numbered entry.
  EXPECT_TRUE(capture.contains("Failed to map citation: Smith 2019"));
}

// A paper without a reference list in a known style resolves no citation, and that is
// no error of each citation mark.
TEST(ExtractCitation, NoReferenceListInAKnownStyleLogsNoErrorPerCitation) {
  // The first row has a proper entry under another heading; the second has the right heading, but
  // its entry is on the same line instead of the next.
  const std::pair<const char*, const char*> rows[] = {
      {"no heading", "Bibliography\n[12] Clark C. Twelfth."},
      {"heading without a list behind it", "References [12] Clark C. Twelfth."},
  };
  for (const auto& [name, references] : rows) {
    pipeline::PipelineContext context;
    context.content = read_fixture("cites.pdf");
    context.doc_tree = DocTree{{node(0, "as shown by [12] and [13] in"), node(1, references)}, {}};
    test_support::LogCapture capture;
    ASSERT_TRUE(stages::ExtractCitationStage().run(context)) << name;
    // Set but empty means that the stage looked and resolved nothing.
    ASSERT_TRUE(context.doc_tree->citation_blocks) << name;
    EXPECT_TRUE(context.doc_tree->citation_blocks->empty()) << name;
    for (const auto& e : capture.events()) EXPECT_NE(e.level, "error") << name << ": " << e.message;
  }
}

TEST(ExtractCitation, NeverFailsTheRun) {
  pipeline::PipelineContext no_tree;
  test_support::LogCapture capture;
  ASSERT_TRUE(stages::ExtractCitationStage().run(no_tree));
  EXPECT_TRUE(capture.contains("Doc tree is not built yet"));

  pipeline::PipelineContext word;
  word.doc_type = fendrel_sys::DocType::Docx;
  word.doc_tree = DocTree{};
  ASSERT_TRUE(stages::ExtractCitationStage().run(word));
  // For a Word document the list stays unset rather than empty, which keeps "not looked for" apart
  // from "none found".
  EXPECT_FALSE(word.doc_tree->citation_blocks);

  pipeline::PipelineContext broken;
  broken.content = "not a pdf";
  broken.doc_tree = DocTree{};
  ASSERT_TRUE(stages::ExtractCitationStage().run(broken));
  ASSERT_TRUE(broken.doc_tree->citation_blocks);
  EXPECT_TRUE(broken.doc_tree->citation_blocks->empty());
  // The capture spans all three runs, so a count of one also shows that the first two did not log
  // this error.
  EXPECT_EQ(capture.count_prefix("Failed to process citations: "), 1u);
}

}  // namespace
