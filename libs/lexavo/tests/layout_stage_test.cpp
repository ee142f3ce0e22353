// Stages 1, 2, 3, 4 and 7 on a generated three-page PDF with the ink stand-in model:
// watermark removed, image, table and caption regions, nested text removed, paragraph
// types, recognition.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "fixture_files.hpp"
#include "pdf_bytes.hpp"

#include "lexavo/stages/build_doc_tree.hpp"
#include "lexavo/stages/extract_paragraph.hpp"
#include "lexavo/stages/process_layout.hpp"
#include "lexavo/stages/remove_watermark.hpp"
#include "lexavo/stages/sanitize_text.hpp"
#include "png_text.hpp"
#include "test_support/fake_http.hpp"
#include "test_support/log_capture.hpp"

namespace {

using namespace lexavo;
using namespace lexavo::stages;
using pipeline::Paragraph;
using pipeline::ParagraphType;
using test_support::FakeHttpServer;
using test_support::FakeResponse;

// The model is opened on first use and shared by every test of the process. A failed open is kept
// as well, so each later call throws the same error instead of trying again.
const model::LayoutModel& fixture_model() {
  static auto model = model::LayoutModel::open(std::string(LEXAVO_TEST_DATA) + "/layout-fixture.onnx", 2);
  if (!model) throw std::runtime_error(model.error());
  return **model;
}

// The order matters: the watermark has to go before text is extracted, or its words would become
// paragraphs; layout needs those paragraphs to type them and to drop nested ones; the tree is
// built from the result.
pipeline::Pipeline stages_through_tree() {
  std::vector<std::unique_ptr<pipeline::PipelineStage>> stages;
  stages.push_back(std::make_unique<RemoveWatermarkStage>());
  stages.push_back(std::make_unique<ExtractParagraphStage>());
  stages.push_back(std::make_unique<ProcessLayoutStage>(&fixture_model()));
  stages.push_back(std::make_unique<SanitizeTextStage>());
  stages.push_back(std::make_unique<BuildDocTreeStage>());
  return pipeline::Pipeline(std::move(stages));
}

// One line for each paragraph, shown when an assertion fails. Recognised text is preferred to the
// text of the spans. Each paragraph must have at least one box.
std::string dump(const std::vector<Paragraph>& ps) {
  std::string out;
  for (const auto& p : ps) {
    const auto& b = p.meta.bbox.front();
    out += std::to_string(p.first_page()) + " " + std::string(pipeline::tree_type(p.paragraph_type)) + " [" +
           std::to_string(b[0]) + "," + std::to_string(b[1]) + "," + std::to_string(b[2]) + "," + std::to_string(b[3]) +
           "] " + p.text.value_or(p.get_raw_text()) + "\n";
  }
  return out;
}

// Returns the first match in tree order, or null. The pointer leads into the tree, so the tree has
// to outlive it.
const TreeNode* node_with(const DocTree& tree, const std::string& type, std::int32_t page) {
  for (const auto& n : tree.tree)
    if (n.type == type && n.page_no == page) return &n;
  return nullptr;
}

bool has_text(const DocTree& tree, const std::string& needle) {
  for (const auto& n : tree.tree)
    if (n.text.find(needle) != std::string::npos) return true;
  return false;
}

// Runs the five stages over the whole fixture with a fake recognition server, then checks the
// finished tree: crops on the outer pages, the recognised table on the middle one, and the text
// that must be gone or kept.
TEST(LayoutStage, RegionsBecomeImagesTablesAndTypes) {
  FakeHttpServer tarvik;
  tarvik.route("POST", "/predict",
               [](const auto&) { return FakeResponse::json(R"([{"<TR>":"<table>A1 B1 A2 B2</table>"}])"); });
  pipeline::PipelineConfig config;
  config.tarvik_config = pipeline::TarvikConfig{"127.0.0.1:" + std::to_string(tarvik.port()), 3};
  auto pipeline = stages_through_tree();
  auto context = pipeline::PipelineExecutor::execute_with_config(read_fixture("layout.pdf"), config, pipeline);
  ASSERT_TRUE(context) << context.error();
  SCOPED_TRACE(dump(context->paragraphs));
  // Refers into the context, which lives to the end of the test; the nodes taken below depend on
  // that.
  const auto& tree = *context->doc_tree;

  for (std::int32_t page : {0, 2}) {
    const auto* image = node_with(tree, "IMAGE", page);
    ASSERT_NE(image, nullptr) << page;
    ASSERT_TRUE(image->base64 && image->scaled_image);
    // The large crop has exactly two pixels to a point of the region, with the product cut to a
    // whole number. The small one has about one, and may differ by a pixel from rounding.
    const auto& b = image->positions.bbox.front();
    const auto small = test_png::decode(*image->base64), large = test_png::decode(*image->scaled_image);
    EXPECT_EQ(large.width, static_cast<std::uint32_t>(2 * (b[2] - b[0])));
    EXPECT_EQ(large.height, static_cast<std::uint32_t>(2 * (b[3] - b[1])));
    EXPECT_NEAR(small.width, b[2] - b[0], 1.0);
    EXPECT_NEAR(small.height, b[3] - b[1], 1.0);
  }
  const auto* table = node_with(tree, "TABLE", 1);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->text, "<table>A1 B1 A2 B2</table>");
  // One request for a document with two figures and a table: figures are cropped but not sent for
  // recognition.
  EXPECT_EQ(tarvik.requests_to("/predict").size(), 1u);
  // Text inside the figures and the table is gone.
  EXPECT_FALSE(has_text(tree, "inside figure"));
  EXPECT_FALSE(has_text(tree, "inside third figure"));
  // Only body text is searched, because the table node itself rightly contains A1 and B2.
  for (const auto& n : tree.tree)
    EXPECT_FALSE(n.type == "SECTION-TEXT" && (n.text == "A1" || n.text == "B2")) << n.text;
  EXPECT_NE(node_with(tree, "SECTION-TITLE", 0), nullptr);
  EXPECT_NE(node_with(tree, "CAPTION", 0), nullptr);
  EXPECT_NE(node_with(tree, "CAPTION", 1), nullptr);
  // Asserted rather than expected, since the header nodes are dereferenced just below.
  for (std::int32_t page : {0, 1, 2}) ASSERT_NE(node_with(tree, "HEADER", page), nullptr) << page;
  // The parsing library's boxes and the rendered regions share one frame, also on the
  // page seen through an offset crop box.
  const auto& first = node_with(tree, "HEADER", 0)->positions.bbox.front();
  const auto& third = node_with(tree, "HEADER", 2)->positions.bbox.front();
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(first[i], third[i], 1.0) << i;
  const auto& figure = node_with(tree, "IMAGE", 2)->positions.bbox.front();
  const lexavo::Box region{318, 148, 522, 302};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(figure[i], region[i], 1.0) << i;
  EXPECT_TRUE(has_text(tree, "Body text of the third page."));
  // The watermark went before extraction, its nested sequence with it; the text after stayed.
  EXPECT_FALSE(has_text(tree, "CONFIDENTIAL"));
  EXPECT_FALSE(has_text(tree, "NESTED MARK"));
  EXPECT_TRUE(has_text(tree, "After the watermark."));
  ASSERT_EQ(context->page_layouts.size(), 3u);
  for (std::int32_t i = 0; i < 3; ++i) EXPECT_EQ(context->page_layouts[static_cast<std::size_t>(i)].page_no, i);
}

}  // namespace

namespace {

// An empty configuration is a valid way to run: recognition is left out with one message for the
// document rather than one for each page, while regions are still detected and typed.
TEST(LayoutStage, WithoutRecognitionServerLayoutsStillStoredInPageOrder) {
  auto pipeline = stages_through_tree();
  test_support::LogCapture capture;
  auto context = pipeline::PipelineExecutor::execute_with_config(read_fixture("layout.pdf"), {}, pipeline);
  ASSERT_TRUE(context) << context.error();
  EXPECT_EQ(capture.count_prefix("No tarvik config found, do not recognize formula and table"), 1u);
  ASSERT_EQ(context->page_layouts.size(), 3u);
  for (std::int32_t i = 0; i < 3; ++i) EXPECT_EQ(context->page_layouts[static_cast<std::size_t>(i)].page_no, i);
  // Unrecognised, the table's cells stay, typed by the table region.
  EXPECT_NE(node_with(*context->doc_tree, "TABLE", 1), nullptr);
  EXPECT_NE(node_with(*context->doc_tree, "IMAGE", 0), nullptr);
}

TEST(LayoutStage, PageThatFailsToRenderKeepsItsParagraphs) {
  pipeline::PipelineContext context;
  context.content = read_fixture("links.pdf");
  // Placed by hand on the fourth page, the one that cannot be rendered, to see what becomes of a
  // paragraph whose page gets no layout.
  Paragraph on_huge_page;
  on_huge_page.meta.bbox = {{10, 10, 100, 30}};
  on_huge_page.meta.page_no = {3};
  on_huge_page.spans.push_back({"kept"});
  context.paragraphs = {on_huge_page};
  test_support::LogCapture capture;
  // One page that fails to render does not fail the stage. It is logged, its paragraph keeps its
  // type, and layouts exist only for pages 0 to 2.
  ASSERT_TRUE(ProcessLayoutStage(&fixture_model()).run(context));
  EXPECT_EQ(capture.count_prefix("Failed to convert page 3 to image: "), 1u);
  ASSERT_EQ(context.paragraphs.size(), 1u);
  EXPECT_EQ(context.paragraphs[0].paragraph_type, ParagraphType::Text);
  ASSERT_EQ(context.page_layouts.size(), 3u);
  EXPECT_EQ(context.page_layouts.back().page_no, 2);
  // Bytes that are no PDF at all do fail the stage. The context is a static inside the lambda
  // because run needs an object it can modify, not a temporary.
  EXPECT_FALSE(ProcessLayoutStage(&fixture_model()).run(*[] {
    static pipeline::PipelineContext broken;
    broken.content = "not a pdf";
    return &broken;
  }()));
}

Paragraph box_paragraph(ParagraphType type, lexavo::Box box, std::int32_t page = 0, std::string text = "t") {
  Paragraph p;
  p.paragraph_type = type;
  p.meta.bbox = {box};
  p.meta.page_no = {page};
  p.spans.push_back({std::move(text)});
  return p;
}

// Text is dropped when enough of its own area lies in a visual block: 100 of 105.2632 points of
// height is 0.95 and goes, 100 of 117.6471 is 0.85 and stays. The formula inside the table stays,
// being a visual block itself, and the text inside both is counted once, which makes two removals.
TEST(LayoutStage, NestedTextRemovalAndTypingThresholds) {
  pipeline::PipelineContext context;
  context.paragraphs = {
      box_paragraph(ParagraphType::Image, {0, 0, 100, 100}),
      box_paragraph(ParagraphType::Text, {0, 0, 100, 105.2632F}, 0, "95% inside"),  // 0.95
      box_paragraph(ParagraphType::Text, {0, 0, 100, 117.6471F}, 0, "85% inside"),  // 0.85
      box_paragraph(ParagraphType::Text, {0, 90, 10, 190}, 0, "10% inside"),
      box_paragraph(ParagraphType::Text, {0, 0, 100, 100}, 1, "other page"),
      box_paragraph(ParagraphType::Table, {200, 200, 300, 300}),
      box_paragraph(ParagraphType::Formula, {210, 210, 290, 290}),
      box_paragraph(ParagraphType::Text, {220, 220, 280, 280}, 0, "inside both"),
  };
  test_support::LogCapture capture;
  remove_nested_text_in_visual_blocks(context);
  std::vector<std::string> left;
  for (const auto& p : context.paragraphs) left.push_back(p.spans[0].text);
  EXPECT_EQ(left, (std::vector<std::string>{"t", "85% inside", "10% inside", "other page", "t", "t"}));
  EXPECT_TRUE(capture.contains("Removed 2 paragraph bbox entries overlapped by visual blocks"));

  auto detection = [](lexavo::Box b, float score, std::uint64_t c) {
    // The lookup gives an optional that is dereferenced unchecked, so cases may use only numbers
    // that have a class.
    return model::LayoutDetection{b, score, *model::class_name(c)};
  };
  struct Case {
    std::string name;
    std::vector<model::LayoutDetection> detections;
    ParagraphType type;
  } cases[] = {
      {"more than 0.9 by class 12", {detection({0, 0, 100, 100}, 0.9F, 12)}, ParagraphType::Title},
      {"class 13", {detection({0, 0, 100, 100}, 0.9F, 13)}, ParagraphType::Header},
      {"class 14", {detection({0, 0, 100, 100}, 0.9F, 14)}, ParagraphType::Footer},
      {"exactly 0.9 does not retype", {detection({0, 0, 100, 90}, 0.9F, 13)}, ParagraphType::Text},
      {"first covering detection decides",
       {detection({0, 0, 100, 100}, 0.8F, 1), detection({0, 0, 100, 100}, 0.7F, 5)},
       ParagraphType::Text},
      {"zero-area detection is skipped",
       {detection({5, 5, 5, 50}, 0.8F, 13), detection({0, 0, 100, 100}, 0.7F, 6)},
       ParagraphType::TableCaption},
  };
  // The paragraph covers 100 by 100 points, so a detection 90 high covers exactly 0.9, which is
  // not enough. In the case with classes 1 and 5 both cover it fully; the first leaves it Text and
  // the second is not consulted.
  for (const auto& c : cases) {
    pipeline::PipelineContext typed;
    typed.paragraphs = {box_paragraph(ParagraphType::Text, {0, 0, 100, 100})};
    type_paragraphs({pipeline::PageLayout{c.detections, 0, 2.0F, 612, 792}}, typed);
    EXPECT_EQ(typed.paragraphs[0].paragraph_type, c.type) << c.name;
  }
}

TEST(LayoutStage, BlocksAndImageParagraphs) {
  // A page of 612 by 792 points at scale 2, matching the layout below, so crops can be checked in
  // pixels.
  const auto page = imaging::Image::filled(1224, 1584, 3, 30);
  pipeline::PageLayout layout{{{{100, 200, 300, 260}, 0.9F, model::ClassName::C3},
                               {{10, 10, 10.4F, 20}, 0.8F, model::ClassName::C3},
                               {{500, 10, 700, 40}, 0.7F, model::ClassName::C5},
                               {{10, 500, 50, 520}, 0.6F, model::ClassName::C0}},
                              0,
                              2.0F,
                              612,
                              792};
  // Four detections give three blocks, as the one of class C0 is not cropped. The region 200
  // points wide gives 400 pixels at scale and 200 at page size. One only 0.4 points wide still
  // gives a crop that is not empty.
  auto blocks = extract_blocks(layout, page);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].scaled_image.width, 400u);
  EXPECT_EQ(blocks[0].scaled_image.height, 120u);
  EXPECT_EQ(blocks[0].image.width, 200u);
  EXPECT_EQ(blocks[0].image.height, 60u);
  EXPECT_EQ(blocks[1].scaled_image.width, 2u);
  EXPECT_EQ(blocks[1].image.width, 1u);
  EXPECT_EQ(blocks[2].scaled_image.width, 1224u - 1000u);  // cut back at the page's right edge
  auto image = image_block_to_paragraph(layout, blocks[0]);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->paragraph_type, ParagraphType::Image);
  EXPECT_EQ(image->meta.line_height, 60.0F);
  EXPECT_TRUE(image->spans.empty());
  // The block of class C5 gives no image paragraph; only the C3 block above does.
  EXPECT_FALSE(image_block_to_paragraph(layout, blocks[2]));

  pipeline::PipelineContext context;
  // Fills indexes 0 to 6 with page 1, so the first paragraph of page 3 is at 7. A goes in front of
  // it and B in front of A, which leaves B at 7 and A at 8. Page 9 has no paragraph, so C goes to
  // the end.
  for (int i = 0; i < 7; ++i) context.paragraphs.push_back(box_paragraph(ParagraphType::Text, {0, 0, 1, 1}, 1));
  context.paragraphs.push_back(box_paragraph(ParagraphType::Text, {0, 0, 1, 1}, 3, "first of page 3"));
  insert_paragraph_to_context_by_page_no({box_paragraph(ParagraphType::Image, {0, 0, 1, 1}, 3, "A"),
                                          box_paragraph(ParagraphType::Image, {0, 0, 1, 1}, 3, "B"),
                                          box_paragraph(ParagraphType::Image, {0, 0, 1, 1}, 9, "C")},
                                         context);
  EXPECT_EQ(context.paragraphs[7].spans[0].text, "B");
  EXPECT_EQ(context.paragraphs[8].spans[0].text, "A");
  EXPECT_EQ(context.paragraphs.back().spans[0].text, "C");
}

TEST(LayoutStage, OneFailedCropLeavesItsPageWithoutRecognisedParagraphs) {
  FakeHttpServer tarvik;
  // Counts requests across whatever threads the handler runs on. The first request gets the error
  // and the rest succeed.
  std::atomic<int> served{0};
  tarvik.route("POST", "/predict", [&](const auto&) {
    if (++served == 1) return FakeResponse::text("", 500);
    return FakeResponse::json(R"([{"<TR>":"recognised"}])");
  });
  pipeline::PipelineContext context;
  context.config.tarvik_config = pipeline::TarvikConfig{"127.0.0.1:" + std::to_string(tarvik.port()), 1};
  // The box is 200 by 60 points wherever its top lies; that height of 60 comes back below as line
  // height and font size.
  auto crop = [](std::uint64_t c, float top) {
    return CroppedBlock{imaging::Image::filled(20, 10, 3, 0), imaging::Image::filled(40, 20, 3, 0),
                        model::LayoutDetection{{100, top, 300, top + 60}, 0.9F, *model::class_name(c)}};
  };
  std::vector<PageVisualBlock> pages;
  // Page 1 is listed before page 0 on purpose: the layouts must still come out in page order, and
  // the first request, the failing one, must belong to page 0.
  pages.push_back({pipeline::PageLayout{{}, 1, 2.0F, 595, 842}, {crop(3, 0), crop(5, 200), crop(8, 300)}});
  pages.push_back({pipeline::PageLayout{{}, 0, 2.0F, 595, 842}, {}});
  // Five table crops on page 0, of which a single one fails. None of the five may leave a
  // paragraph, so the two expected below are both from page 1.
  for (int i = 0; i < 5; ++i) pages[1].blocks.push_back(crop(5, 100.0F * static_cast<float>(i)));
  test_support::LogCapture capture;
  ProcessLayoutStage(&fixture_model()).visual_recognize(pages, context);
  // The call consumes the list of pages and leaves it empty.
  EXPECT_TRUE(pages.empty());
  ASSERT_EQ(context.page_layouts.size(), 2u);
  EXPECT_EQ(context.page_layouts[0].page_no, 0);
  EXPECT_EQ(capture.count_prefix("Tarvik recognize failed on page 0: Tarvik request failed: 500 Internal Server Error"),
            1u);
  // Page 1: the table and the formula crop (positions 1 and 2), typed by their class;
  // each inserted in front of the page's first paragraph, so the later comes first.
  ASSERT_EQ(context.paragraphs.size(), 2u);
  const auto& table = context.paragraphs[1];
  EXPECT_EQ(table.paragraph_type, ParagraphType::Table);
  EXPECT_EQ(table.meta.bbox.front(), (lexavo::Box{100, 200, 300, 260}));
  EXPECT_EQ(table.meta.line_height, 60.0F);
  EXPECT_EQ(table.font_size, 60.0F);
  EXPECT_EQ(table.text, "recognised");
  EXPECT_EQ(table.spans.at(0).text, "recognised");
  EXPECT_EQ(context.paragraphs[0].paragraph_type, ParagraphType::Formula);
  EXPECT_EQ(context.paragraphs[0].meta.bbox.front(), (lexavo::Box{100, 300, 300, 360}));
  EXPECT_EQ(context.paragraphs[0].meta.page_width, 595.0F);
}

}  // namespace

namespace {

// A PDF of pages of the given sizes (points), each with one line of text.
std::string pages_pdf(const std::vector<int>& sides) {
  // Objects are numbered from 1 in the order of this vector: catalog, page list, the pages, then
  // one content stream shared by all. With two pages these are 3 and 4, and the stream is 5. The
  // second entry is a placeholder until the page references are known.
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string kids;
  const std::size_t n = sides.size();
  for (std::size_t i = 0; i < n; ++i) {
    kids += std::to_string(3 + i) + " 0 R ";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(sides[i]) + " " +
                      std::to_string(sides[i]) + "] /Contents " + std::to_string(3 + n) + " 0 R >>");
  }
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>";
  // Fills a black square of 50 points near the corner, which fits on every page size used here.
  const std::string content = "0 0 0 rg 10 10 50 50 re f";
  objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
  return pdf_from_objects(objects);
}

// At two pixels to a point a 3999-point square takes 7998 x 7998, about 64 million pixels, and a
// 612-point one about 1.5 million. One large page with two small ones comes to 67 million and fits
// in a batch; a second large page would make it 131 million and starts the next.
TEST(LayoutStage, BatchesShareOnePixelBudget) {
  struct Case {
    std::string name;
    std::vector<int> sides;
    int max_pages;
    std::vector<int> ends;  // the end of each batch, in order
  } cases[] = {
      // 3999 pt squares render to 64 megapixels each: one page at a time.
      {"large pages one by one", std::vector<int>(4, 3999), 16, {1, 2, 3, 4}},
      {"letter-sized pages up to the page count", std::vector<int>(20, 612), 16, {16, 20}},
      {"small pages fill in after a large one", {3999, 612, 612, 3999, 612}, 16, {3, 5}},
      // Pages too large to render hold nothing and ride along.
      {"unrenderable pages", {14400, 612, 14400}, 16, {3}},
  };
  for (const auto& c : cases) {
    auto document = pdf::WrappedPdfDocument::from_bytes(pages_pdf(c.sides));
    ASSERT_TRUE(document) << document.error();
    std::vector<int> ends;
    const int n = static_cast<int>(c.sides.size());
    // The end returned is exclusive and becomes the next start, so the loop finishes only because
    // every batch takes at least one page.
    for (int start = 0; start < n; start = ends.back()) ends.push_back(batch_end(*document, start, n, c.max_pages));
    EXPECT_EQ(ends, c.ends) << c.name;
  }
}

TEST(LayoutStage, WithoutAModelNothingIsRenderedAndTheDocumentIsKept) {
  // The process finds no model (no LAYOUT_MODEL_PATH, no default folder in the tests).
  ::unsetenv("LAYOUT_MODEL_PATH");
  pipeline::PipelineContext context;
  context.content = read_fixture("layout.pdf");
  // Extraction is run by itself first, to have paragraphs whose number can be compared after the
  // layout stage.
  ASSERT_TRUE(ExtractParagraphStage().run(context));
  const auto before = context.paragraphs.size();
  test_support::LogCapture capture;
  // Built without a model, so the stage has to look for one itself. Finding none counts as
  // success: the paragraphs stay and no page layouts are stored.
  ASSERT_TRUE(ProcessLayoutStage().run(context));
  EXPECT_EQ(context.paragraphs.size(), before);
  EXPECT_TRUE(context.page_layouts.empty());
  // A second document loses the same: the warning is given once for the process.
  pipeline::PipelineContext second;
  second.content = context.content;
  ASSERT_TRUE(ProcessLayoutStage().run(second));
  // The warning comes once in a process, so this count holds only while no earlier test in the
  // same process has run the stage without a model.
  std::size_t warnings = 0;
  for (const auto& e : capture.events()) {
    EXPECT_NE(e.level, "error") << e.message;
    if (e.level == "warning" && e.message.find("Layout detection skipped: ") == 0) {
      ++warnings;
      EXPECT_NE(e.message.find("figures, tables and formulas are not detected"), std::string::npos);
      EXPECT_NE(e.message.find("LAYOUT_MODEL_PATH"), std::string::npos) << e.message;
      // The message must tell the user which variable to set, without naming a folder of the
      // source tree.
      EXPECT_EQ(e.message.find("resources/model"), std::string::npos) << e.message;
    }
  }
  EXPECT_EQ(warnings, 1u);
}

}  // namespace
