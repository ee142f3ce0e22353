// Stages 1 to 7 on a generated three-page two-column PDF with a running header, page
// numbers, a paragraph broken by the page and a figure with its caption.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "fixture_files.hpp"

#include "lexavo/stages/build_doc_tree.hpp"
#include "lexavo/stages/extract_paragraph.hpp"
#include "lexavo/stages/merge_paragraph.hpp"
#include "lexavo/stages/process_layout.hpp"
#include "lexavo/stages/remove_watermark.hpp"
#include "lexavo/stages/revise_para_attr.hpp"
#include "lexavo/stages/sanitize_text.hpp"

namespace {

using namespace lexavo;
using namespace lexavo::stages;

// Runs seven stages end to end on one PDF and compares the finished tree with a fixed list of node
// types and opening words. The stages are put together by hand in the order they must run, and
// hand their work on through one context, whose doc_tree is read at the end. The checks after the
// loop pick nodes by position, so they rest on the size assertion before it, and a change to the
// PDF's content shifts the list and those positions together.
TEST(ColumnsPipeline, NodesFollowTheColumnsAndParagraphsAreWhole) {
  auto model = model::LayoutModel::open(std::string(LEXAVO_TEST_DATA) + "/columns-fixture.onnx", 2);
  ASSERT_TRUE(model) << model.error();
  std::vector<std::unique_ptr<pipeline::PipelineStage>> stages;
  stages.push_back(std::make_unique<RemoveWatermarkStage>());
  stages.push_back(std::make_unique<ExtractParagraphStage>());
  // The stage gets a raw pointer while `model` keeps the ownership. The model therefore has to
  // outlive the pipeline, which holds here because it is declared first and so destroyed last.
  stages.push_back(std::make_unique<ProcessLayoutStage>(model->get()));
  stages.push_back(std::make_unique<SanitizeTextStage>());
  stages.push_back(std::make_unique<MergeParagraphStage>());
  stages.push_back(std::make_unique<ReviseParaAttrStage>());
  stages.push_back(std::make_unique<BuildDocTreeStage>());
  pipeline::Pipeline pipeline(std::move(stages));
  auto context = pipeline::PipelineExecutor::execute_with_config(read_fixture("columns.pdf"), {}, pipeline);
  ASSERT_TRUE(context) << context.error();
  const auto& tree = context->doc_tree->tree;
  std::string listing;
  for (const auto& n : tree) listing += std::to_string(n.page_no) + " " + n.type + " | " + n.text + "\n";
  // A mismatch at one index says little about which node was lost or split, so each failure below
  // also prints the whole tree.
  SCOPED_TRACE(listing);

  // Reading order: each column top to bottom, the left one first; one node per paragraph.
  const std::vector<std::pair<std::string, std::string>> expected = {{"HEADER", "Journal"},
                                                                     {"SECTION-TEXT", "Alpha"},
                                                                     {"SECTION-TEXT", "Bravo"},
                                                                     {"SECTION-TEXT", "Charlie"},
                                                                     {"SECTION-TEXT", "Delta"},
                                                                     {"HEADER", "Journal"},
                                                                     {"SECTION-TEXT", "Echo"},
                                                                     {"SECTION-TEXT", "Foxtrot"},
                                                                     {"HEADER", "Journal"},
                                                                     {"SECTION-TEXT", "Golf"},
                                                                     {"IMAGE", ""},
                                                                     {"CAPTION", "Figure 1."},
                                                                     {"SECTION-TEXT", "Hotel"},
                                                                     {"SECTION-TEXT", "India"},
                                                                     {"SECTION-TEXT", "Juliet"},
                                                                     {"SECTION-TEXT", "Kilo"},
                                                                     {"SECTION-TEXT", "Lima"}};
  // Fatal on purpose: the loop indexes `expected` by tree position and the later checks read
  // tree[4] and tree[10], which a shorter tree would not have.
  ASSERT_EQ(tree.size(), expected.size());
  for (std::size_t i = 0; i < tree.size(); ++i) {
    EXPECT_EQ(tree[i].type, expected[i].first) << i;
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(tree[i].text.rfind(expected[i].second, 0), 0u) << i;
    // Such a paragraph closes with its own name in lower case: "Alpha" has to end in "alpha ends
    // here.", so text lost at its tail shows. Delta has another ending, checked after the loop.
    if (tree[i].type == "SECTION-TEXT" && expected[i].second != "Delta") {
      std::string name = expected[i].second;
      name[0] = static_cast<char>(std::tolower(name[0]));
      EXPECT_TRUE(tree[i].text.ends_with(name + " ends here.")) << tree[i].text;  // the whole paragraph
    }
  }
  // The paragraph broken by the page: one node, two boxes on two pages.
  const auto& broken = tree[4];
  // These closing words are printed on the second page, so they are here only if the continuation
  // was joined to the first half.
  EXPECT_TRUE(broken.text.ends_with("and so, it carries on at the top of the next page.")) << broken.text;
  // Page numbers count from 0, and each entry belongs to the box at the same index.
  EXPECT_EQ(broken.positions.page_no, (std::vector<std::int32_t>{0, 1}));
  EXPECT_EQ(broken.positions.bbox.size(), 2u);
  // The figure carries its caption, which follows it.
  EXPECT_EQ(tree[10].caption_text, "Figure 1. A sample image.");
  // No page-number node.
  for (const auto& n : tree) EXPECT_FALSE(n.text == "1" || n.text == "2" || n.text == "3");
}

}  // namespace
