// Pipeline settings, the paragraph records and their accessors, page grouping, and
// the document tree's JSON form read back by the chunkers.
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

#include <gtest/gtest.h>

#include "chunk_splitter/pdf_tree.hpp"
#include "lexavo/pipeline/context.hpp"
#include "lexavo/stages/build_doc_tree.hpp"
#include "lexavo/stages/extract_paragraph.hpp"

namespace {

using namespace lexavo::pipeline;

// Follows the pipeline's data from environment settings, through paragraphs and their grouping by
// page, to the document tree and its JSON. Small builders (pdf_paragraph, span, with_spans,
// context_on_pages) make the inputs, and BuildDocTreeStage turns a context's paragraphs into the
// tree that the later tests read. The JSON is compared byte for byte and then handed to the
// chunkers' reader, so both sides of that format are held together. Here a null value unsets the
// variable, which lets a table row tell "unset" from "empty". The environment belongs to the whole
// process, so each row has to set all the variables it depends on.
void set_env(const char* name, const char* value) {
  if (value) ::setenv(name, value, 1);
  else ::unsetenv(name);
}

// Mode and diagnose count only when they equal "LOCAL" and "TRUE" exactly; lower case or a stray
// space turns them off. A batch size may carry a plus sign or leading zeros ("+8" and "08" give
// 8). Zero, a negative number, a trailing space, no digits, or 18446744073709551616, which is one
// more than 64 bits hold, falls back to 5.
TEST(PipelineConfig, ReadsTheFourVariables) {
  struct Case {
    const char *mode, *diagnose, *server, *batch;
    bool local, diag;
    // nullopt stands for a configuration without any server section, expected when the server is
    // unset or only blanks. The batch_size of 0 in those rows is never compared. A server with
    // other characters keeps its surrounding blanks.
    std::optional<std::string> tarvik_server;
    std::uint64_t batch_size;
  } cases[] = {
      {"LOCAL", "TRUE", "127.0.0.1:9000", "+8", true, true, "127.0.0.1:9000", 8},
      {"local", "true", " host:1 ", "08", false, false, " host:1 ", 8},
      {" LOCAL", nullptr, "h", "-1", false, false, "h", 5},
      {nullptr, "TRUE ", "h", "8 ", false, false, "h", 5},
      {"LOCAL", nullptr, "h", "", true, false, "h", 5},
      {"LOCAL", nullptr, "h", "x", true, false, "h", 5},
      {"LOCAL", nullptr, "h", "0", true, false, "h", 5},
      {"LOCAL", nullptr, "h", "+", true, false, "h", 5},
      {"LOCAL", nullptr, "h", "18446744073709551616", true, false, "h", 5},
      {"LOCAL", nullptr, "h", nullptr, true, false, "h", 5},
      {"LOCAL", nullptr, "   ", "8", true, false, std::nullopt, 0},
      {"LOCAL", nullptr, nullptr, "8", true, false, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    // The null checks are needed because a std::string must not be built from a null pointer.
    SCOPED_TRACE(std::string(c.server ? c.server : "(unset)") + " / " + (c.batch ? c.batch : "(unset)"));
    set_env("LEXAVO_MODE", c.mode);
    set_env("DOC_DIAGNOSE", c.diagnose);
    set_env("TARVIK_SERVER", c.server);
    set_env("TARVIK_BATCH_SIZE", c.batch);
    auto config = PipelineConfig::from_env();
    EXPECT_EQ(config.local_mode, c.local);
    EXPECT_EQ(config.diagnose, c.diag);
    // Has to stop the test on a mismatch, since the lines below dereference the optional.
    ASSERT_EQ(config.tarvik_config.has_value(), c.tarvik_server.has_value());
    if (c.tarvik_server) {
      EXPECT_EQ(config.tarvik_config->server, *c.tarvik_server);
      EXPECT_EQ(config.tarvik_config->batch_size, c.batch_size);
    }
  }
  // Clears the variables so that later tests in this process do not inherit the last row's values.
  for (auto* name : {"LEXAVO_MODE", "DOC_DIAGNOSE", "TARVIK_SERVER", "TARVIK_BATCH_SIZE"}) ::unsetenv(name);
}

// Builds the library's paragraph record with just the given parts. Without a box the four
// coordinates stay as the record's own initialisation left them, which is how the tests express a
// paragraph of unknown position.
fendrel_sys::PdfParagraph pdf_paragraph(std::optional<std::string> text, std::optional<float> size,
                                        std::optional<std::array<float, 4>> box) {
  fendrel_sys::PdfParagraph p;
  p.base.text = std::move(text);
  p.base.font_size = size;
  if (box) {
    p.x0 = (*box)[0];
    p.y0 = (*box)[1];
    p.x1 = (*box)[2];
    p.y1 = (*box)[3];
  }
  return p;
}

// Conversion always has to yield one span, one box and one page number here, even from a record
// with nothing in it, so later code can read the first of each.
TEST(Paragraph, ConversionFillsDefaultsAndRepairsTheSize) {
  auto empty = from_pdf_paragraph(pdf_paragraph(std::nullopt, std::nullopt, std::nullopt));
  EXPECT_EQ(empty.paragraph_type, ParagraphType::Text);
  ASSERT_EQ(empty.spans.size(), 1u);
  EXPECT_EQ(empty.spans[0].text, "");
  EXPECT_EQ(empty.meta.bbox, (std::vector<lexavo::Box>{{0, 0, 0, 0}}));
  EXPECT_EQ(empty.meta.page_no, std::vector<std::int32_t>{0});
  // -1 marks a size that is neither given nor derivable: this paragraph has no box whose height
  // could stand in for it.
  EXPECT_EQ(empty.font_size, -1.0F);
  EXPECT_EQ(empty.spans[0].font_size, -1.0F);
  EXPECT_EQ(empty.font_name, "");
  EXPECT_EQ(empty.alignment, "left");
  EXPECT_FALSE(empty.text);

  // The size is missing but the box is known, so the height replaces it: 112 - 100 = 12, in the
  // paragraph and in its span. The expected line height is 6, half of that. Trimming must also
  // remove the ideographic space U+3000, not just ASCII blanks.
  auto sized = from_pdf_paragraph(pdf_paragraph("  \u3000 Deep learning \n", std::nullopt, {{10, 100, 200, 112}}));
  EXPECT_EQ(sized.font_size, 12.0F);
  EXPECT_EQ(sized.spans[0].font_size, 12.0F);
  EXPECT_EQ(sized.spans[0].text, "Deep learning");
  EXPECT_EQ(sized.meta.line_height, 6.0F);

  // Blank text still produces a span, with an empty string. A given size wins over the box: 9 is
  // kept although the box is 10 high.
  auto blank = from_pdf_paragraph(pdf_paragraph(" \t ", 9.0F, {{0, 0, 10, 10}}));
  EXPECT_EQ(blank.spans[0].text, "");
  EXPECT_EQ(blank.font_size, 9.0F);
}

// Adds a unit box and page 0, because the tree builder and the page accessors need a position even
// where a test cares only about spans.
Paragraph with_spans(ParagraphType type, std::vector<TextSpan> spans, bool bold = false) {
  Paragraph p;
  p.paragraph_type = type;
  p.spans = std::move(spans);
  p.bold = bold;
  p.meta.bbox = {{0, 0, 1, 1}};
  p.meta.page_no = {0};
  return p;
}

// Font, size and weight stay unset unless given, so the accessors can be tested on spans that know
// only their text.
TextSpan span(std::string text, std::optional<std::string> font = std::nullopt,
              std::optional<float> size = std::nullopt, std::optional<bool> bold = std::nullopt) {
  TextSpan s;
  s.text = std::move(text);
  s.font_name = std::move(font);
  s.font_size = size;
  s.bold = bold;
  return s;
}

TEST(Paragraph, Accessors) {
  // Two spans name A, one names B and one has an empty name, so A is the most common. The average
  // uses only the spans with a size: (10 + 12) / 2 = 11. The raw text loses its outer blanks but
  // keeps two spaces between a and b.
  auto p = with_spans(ParagraphType::Text, {span(" a ", "A", 10), span("", "B"), span("b", "A", 12), span("c", "")});
  EXPECT_EQ(p.get_raw_text(), "a  b c");
  EXPECT_EQ(p.get_most_common_font_name(), "A");
  EXPECT_EQ(p.get_avg_font_size(), 11.0F);
  // Images and tables report a fixed placeholder instead of a font, and this holds for the table
  // even though its span names A. The table's size of 3 is ignored in the same way, so it has no
  // average.
  EXPECT_EQ(with_spans(ParagraphType::Image, {}).get_most_common_font_name(), "UNK+UNK-UNK");
  EXPECT_EQ(with_spans(ParagraphType::Table, {span("x", "A", 3)}).get_most_common_font_name(), "UNK+UNK-UNK");
  EXPECT_FALSE(with_spans(ParagraphType::Table, {span("x", "A", 3)}).get_avg_font_size());
  EXPECT_FALSE(with_spans(ParagraphType::Text, {span("x")}).get_avg_font_size());
  // Ties go to the name met first.
  EXPECT_EQ(with_spans(ParagraphType::Text, {span("x", "B"), span("y", "A")}).get_most_common_font_name(), "B");

  // Text is bold through the paragraph's flag, through a span's flag, or through font names ending
  // in "BoldMT"; "Times-Bold" alone is not enough. The title row sets all three signs at once and
  // must still answer false.
  struct BoldCase {
    Paragraph paragraph;
    bool bold;
  } cases[] = {
      {with_spans(ParagraphType::Text, {span("x", "ABC+Times-BoldMT"), span("y", "ABC+Times-BoldMT")}), true},
      {with_spans(ParagraphType::Text, {span("x", "Times-Bold")}, false), false},
      {with_spans(ParagraphType::Text, {span("x", "Times-Bold")}, true), true},
      {with_spans(ParagraphType::Text, {span("x", "Times", std::nullopt, true)}), true},
      {with_spans(ParagraphType::Title, {span("x", "Times-BoldMT", std::nullopt, true)}, true), false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.paragraph.get_bold(), c.bold) << c.paragraph.spans[0].font_name.value_or("");
}

// Each paragraph's text is its index in the list, so a test can tell which paragraph landed in a
// group after grouping.
PipelineContext context_on_pages(const std::vector<std::int32_t>& pages) {
  PipelineContext context;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    auto p = with_spans(ParagraphType::Text, {span(std::to_string(i))});
    p.meta.page_no = {pages[i]};
    context.paragraphs.push_back(p);
  }
  return context;
}

// Pages that hold no paragraph still get an empty group, so a group's index equals its page number
// while pages ascend: {0, 2, 2, 2} gives {0}, {}, {2, 2, 2}. A return to an earlier page opens a
// new group at the end, so {0, 1, 0} gives three groups and the index no longer names the page.
TEST(PipelineContext, GroupPageGivesOneGroupPerPage) {
  struct Case {
    std::vector<std::int32_t> pages;
    std::vector<std::vector<std::int32_t>> groups;
  } cases[] = {
      {{}, {}},
      {{0, 0, 1, 2, 2}, {{0, 0}, {1}, {2, 2}}},
      {{1, 1}, {{}, {1, 1}}},
      {{0, 2, 2, 2}, {{0}, {}, {2, 2, 2}}},
      {{0, 3, 3, 3, 3}, {{0}, {}, {}, {3, 3, 3, 3}}},
      {{0, 1, 0}, {{0}, {1}, {0}}},
  };
  for (const auto& c : cases) {
    auto groups = context_on_pages(c.pages).group_page();
    std::vector<std::vector<std::int32_t>> pages;
    for (const auto& g : groups) {
      pages.emplace_back();
      for (const auto& p : g) pages.back().push_back(p.first_page());
    }
    EXPECT_EQ(pages, c.groups) << ::testing::PrintToString(c.pages);
  }
  // The variant with references sorts by page number instead: for pages 0, 1, 0, 2 the first group
  // holds paragraphs 0 and 2, where group_page would have split them.
  auto context = context_on_pages({0, 1, 0, 2});
  auto by_page = context.group_page_with_ref();
  ASSERT_EQ(by_page[0].size(), 2u);
  EXPECT_EQ(by_page[0][1].get().spans[0].text, "2");
  // The groups refer to the context's own paragraphs, so a write through them shows up there; page
  // 2 holds the paragraph at index 3. Since the references point into a vector, they must not be
  // used after it has grown or been replaced.
  by_page[2][0].get().text = "changed";
  EXPECT_EQ(context.paragraphs[3].text, "changed");
}

TEST(DocTree, GoldenJsonReadsBackForChunking) {
  PipelineContext context;
  auto text = with_spans(ParagraphType::Text, {span("Deep"), span("learning"), span("models")});
  // 0.1F has no exact binary form. Widened to double it prints as 0.10000000149011612, which is
  // why the expected JSON has that number. The second box and page appear only under "positions";
  // "display" and the outer "page_no" come from the first.
  text.meta.bbox = {{0.1F, 2, 3, 4}, {5, 6, 7, 8}};
  text.meta.page_no = {0, 1};
  text.meta.page_width = 612;
  // JSON cannot express NaN, so this height has to come out as null in both places that repeat it.
  text.meta.page_height = std::numeric_limits<float>::quiet_NaN();
  Paragraph image;
  image.paragraph_type = ParagraphType::Image;
  image.meta.bbox = {{1, 1, 2, 2}};
  image.meta.page_no = {1};
  image.base64 = "iVBORw0KGgo=";
  image.scaled_image = "iVBORw0KGgp=";
  image.caption_text = "Figure 1";
  context.paragraphs = {text, image};
  ASSERT_TRUE(lexavo::stages::BuildDocTreeStage().run(context));
  ASSERT_TRUE(context.doc_tree);
  // The conversion consumes the tree moved into it, so the context's tree must not be read after
  // this line.
  auto value = std::move(*context.doc_tree).try_into();
  ASSERT_TRUE(value) << value.error();
  // The comparison is on exact text, so key order and number format count too: keys are sorted,
  // whole floats keep ".0", and absent optionals are written as null rather than left out. The
  // image never had a page size, which shows as 0.0, unlike the null that NaN gives.
  const std::string golden =
      R"({"citation_blocks":null,"tree":[)"
      R"({"base64":null,"caption_text":null,"display":{"bottom":4.0,"left":0.10000000149011612,"page_height":null,)"
      R"("page_width":612.0,"right":3.0,"top":2.0},"page_no":0,"positions":{"bbox":[[0.10000000149011612,2.0,3.0,4.0],)"
      R"([5.0,6.0,7.0,8.0]],"page_height":null,"page_no":[0,1],"page_width":612.0},"scaled_image":null,)"
      R"("stage":"unknown","text":"Deep learning models","type":"SECTION-TEXT"},)"
      R"({"base64":"iVBORw0KGgo=","caption_text":"Figure 1","display":{"bottom":2.0,"left":1.0,"page_height":0.0,)"
      R"("page_width":0.0,"right":2.0,"top":1.0},"page_no":1,"positions":{"bbox":[[1.0,1.0,2.0,2.0]],)"
      R"("page_height":0.0,"page_no":[1],"page_width":0.0},"scaled_image":"iVBORw0KGgp=","stage":"unknown",)"
      R"("text":"","type":"IMAGE"}]})";
  EXPECT_EQ(value->dump(), golden);

  // A finite copy reads back through the chunkers' reader.
  (*value)["tree"][0]["display"]["page_height"] = 792.0;
  (*value)["tree"][0]["positions"]["page_height"] = 792.0;
  // The reader gets numbers for both heights of the first node, since the two nulls have been
  // replaced by 792 before this call.
  auto resp = chunk_splitter::pdf_chunker::pdf_tree::read_lexavo_resp(*value);
  ASSERT_TRUE(resp) << resp.error();
  ASSERT_EQ(resp->tree.size(), 2u);
  EXPECT_EQ(resp->tree[0].text, "Deep learning models");
  EXPECT_EQ(resp->tree[0].positions.bbox.size(), 2u);
  EXPECT_EQ(resp->tree[1].caption_text, "Figure 1");
  // The null written for absent citations reads back as an empty list, so a consumer can loop over
  // it without a check.
  EXPECT_TRUE(resp->citation_blocks.empty());

  // The initialiser fills the fields by position: box, own page 0, destination page 3, the text on
  // the page, the citation without brackets, the reference entry, then the page size as width and
  // height. Reordering the struct's members would silently swap values of like type.
  lexavo::DocTree with_citation;
  with_citation.citation_blocks = std::vector<lexavo::CitationBlock>{
      {{1, 2, 3, 4}, 0, 3, "(Smith, 2019)", "Smith, 2019", "Smith, J. (2019).", {612, 792}}};
  auto cited = std::move(with_citation).try_into();
  ASSERT_TRUE(cited);
  const std::string cited_golden =
      R"j({"citation_blocks":[{"bbox":[1.0,2.0,3.0,4.0],"citation_text":"Smith, 2019","dest_page_no":3,)j"
      R"j("page_no":0,"page_size":{"page_height":792.0,"page_width":612.0},"reference_text":"Smith, J. (2019).",)j"
      R"j("text":"(Smith, 2019)"}],"tree":[]})j";
  EXPECT_EQ(cited->dump(), cited_golden);
  auto cited_resp = chunk_splitter::pdf_chunker::pdf_tree::read_lexavo_resp(*cited);
  ASSERT_TRUE(cited_resp) << cited_resp.error();
  EXPECT_EQ(cited_resp->citation_blocks.at(0).dest_page_no, 3u);
}

// The right-hand span decides the separator: one starting with a Chinese character is attached
// directly, anything else after a space. So "Deep" + "学习" has no gap while "深度" + "2024" has one.
// The last row uses a character from the compatibility ideographs, outside the main CJK block.
TEST(BuildDocTree, JoinsSpansBySeparatorRule) {
  struct Case {
    std::vector<std::string> spans;
    std::string text;
  } cases[] = {
      {{"Deep", "learning", "models"}, "Deep learning models"},
      {{"深度", "学习"}, "深度学习"},
      {{"深度", "2024"}, "深度 2024"},
      {{"Deep", "学习"}, "Deep学习"},
      {{"a", "﨑"}, "a﨑"},
  };
  for (const auto& c : cases) {
    PipelineContext context;
    std::vector<TextSpan> spans;
    for (const auto& s : c.spans) spans.push_back(span(s));
    context.paragraphs.push_back(with_spans(ParagraphType::Text, spans));
    // A paragraph whose own text is set must show that text, not the words in its spans.
    auto recognised = with_spans(ParagraphType::Table, {span("ignored")});
    recognised.text = "recognised";
    context.paragraphs.push_back(recognised);
    lexavo::stages::BuildDocTreeStage stage;
    ASSERT_TRUE(stage.run(context));
    // The second run on the same context must replace the tree; if it appended, the count below
    // would be 4 instead of 2.
    ASSERT_TRUE(stage.run(context));
    EXPECT_EQ(context.doc_tree->tree.size(), 2u);
    EXPECT_EQ(context.doc_tree->tree[0].text, c.text);
    EXPECT_EQ(context.doc_tree->tree[1].text, "recognised");
    EXPECT_EQ(context.doc_tree->tree[1].type, "TABLE");
  }
}

// A hyphen at the end of a span can be the text's own or only a line break's. The rows show the
// order of evidence: a form written elsewhere in the document decides first, so "Post-" + "Script"
// loses its hyphen despite the capital. After that come the neighbouring characters, and last the
// word list. A hyphen after a blank or after a lone number is treated as ordinary text and gets a
// space.
TEST(BuildDocTree, WordsBrokenAtALineEndAreJoinedWhole) {
  struct Case {
    std::vector<std::string> spans;
    std::string text;
  } cases[] = {
      {{"using em-", "beddings, then"}, "using embeddings, then"},
      {{"the state-of-the-", "art model"}, "the state-of-the-art model"},
      // The document writes "multi-task" with its hyphen inside a line (second paragraph).
      {{"joint multi-", "task training"}, "joint multi-task training"},
      {{"we re\u2010", "port"}, "we report"},
      {{"in Section 3-", "the"}, "in Section 3- the"},
      // Before a capital or a digit, or after a single letter, the hyphen is the text's own.
      {{"non-", "English text"}, "non-English text"},
      {{"Reading (Addison-", "Wesley, 1990)"}, "Reading (Addison-Wesley, 1990)"},
      {{"pp. 113-", "127."}, "pp. 113-127."},
      {{"pages L9-", "L16"}, "pages L9-L16"},
      {{"grant TIN2016-80250-", "R and"}, "grant TIN2016-80250-R and"},
      {{"Lucene-", "BM25 ranks"}, "Lucene-BM25 ranks"},
      {{"until mid-", "Sep. 2008"}, "until mid-Sep. 2008"},
      {{"lua-l/2008-", "02/msg00051.html"}, "lua-l/2008-02/msg00051.html"},
      {{"Probabilistic k-", "anonymity for data"}, "Probabilistic k-anonymity for data"},
      // The document writes "PostScript" whole elsewhere (second paragraph).
      {{"in Post-", "Script files"}, "in PostScript files"},
      {{"a -", "dash"}, "a - dash"},
      // Where the document writes neither form, the word list tells a compound of two
      // words from one word broken in two.
      {{"is data-", "dependent here"}, "is data-dependent here"},
      {{"is rule-", "based."}, "is rule-based."},
      {{"the re-", "trieval step"}, "the retrieval step"},
      {{"the embed-", "dings of"}, "the embeddings of"},
      {{"pre-", "trained"}, "pretrained"},
      {{"the Ra-", "man spectra"}, "the Raman spectra"},
      {{"a collision-", "less plasma"}, "a collisionless plasma"},
  };
  for (const auto& c : cases) {
    // Each row needs its own context, or words from one row would count as evidence for the next.
    PipelineContext context;
    std::vector<TextSpan> spans;
    for (const auto& s : c.spans) spans.push_back(span(s));
    context.paragraphs.push_back(with_spans(ParagraphType::Text, spans));
    // This paragraph supplies the evidence: "multi-task" keeps the hyphen in "multi-" + "task",
    // and "PostScript" removes it from "Post-" + "Script".
    context.paragraphs.push_back(with_spans(ParagraphType::Text, {span("as in multi-task learning of PostScript.")}));
    ASSERT_TRUE(lexavo::stages::BuildDocTreeStage().run(context));
    EXPECT_EQ(context.doc_tree->tree[0].text, c.text);
  }
}

}  // namespace

namespace {

TEST(ExtractParagraph, WordDocumentIsRefusedThroughTheRealLibrary) {
  const char* source = std::getenv("VELMORA_SOURCE_DIR");
  // Must come before the path is built, because constructing a std::string from null is undefined.
  ASSERT_NE(source, nullptr);
  std::ifstream in(std::string(source) + "/libfendrel/tests/fixtures/word/features.docx", std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // A file that could not be opened leaves the buffer empty, so this also catches a wrong source
  // directory before the stage can fail for another reason.
  ASSERT_FALSE(bytes.str().empty());
  PipelineContext context;
  context.content = bytes.str();
  context.doc_type = fendrel_sys::DocType::Docx;
  context.config.diagnose = true;
  auto done = lexavo::stages::ExtractParagraphStage().run(context);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Unsupported document type: Docx");
  ASSERT_TRUE(context.diagnose_context);
  // The refusal comes after parsing: with diagnosis switched on, one parse result is recorded
  // although the stage fails, and no paragraphs are added to the context.
  EXPECT_EQ(context.diagnose_context->parse_results.size(), 1u);
  EXPECT_TRUE(context.paragraphs.empty());

  // These bytes fail in the parser itself, so the error has another prefix than the refusal above.
  // Only the prefix is compared, since the rest is the parser's wording. Diagnosis was not
  // requested here and no diagnose context may appear.
  PipelineContext garbage;
  garbage.content = "not a document";
  auto failed = lexavo::stages::ExtractParagraphStage().run(garbage);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().rfind("Failed to parse document: ", 0), 0u) << failed.error();
  EXPECT_FALSE(garbage.diagnose_context);
}

}  // namespace
