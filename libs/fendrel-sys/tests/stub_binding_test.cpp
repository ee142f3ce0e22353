#include <thread>

#include <gtest/gtest.h>

#include "fendrel_sys/fendrel_sys.hpp"
#include "stub_control.hpp"

using namespace fendrel_sys;

namespace {

tl::expected<DocumentResult, std::string> parse_answer(const std::string& answer) {
  stub_set_answer(answer.c_str(), 0);
  return parse_document("%PDF", "Pdf");
}

const PdfParagraph& pdf(const ParagraphEnum& p) { return std::get<PdfParagraph>(p); }

}  // namespace

TEST(StubBinding, EachThreadAttachesOnceAndDetachesAtItsEnd) {
  stub_set_answer(R"({"docType":"pdf","paragraphs":[]})", 0);
  StubCounts before = stub_counts();
  auto worker = [] {
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(parse_document("%PDF-1.4", "Pdf").has_value());
  };
  std::thread a(worker), b(worker), c(worker);
  a.join();
  b.join();
  c.join();
  StubCounts after = stub_counts();
  EXPECT_LE(after.created, 1);  // once per process, whichever test came first
  EXPECT_EQ(after.attached - before.attached, 3);
  EXPECT_EQ(after.detached - before.detached, 3 + (after.created - before.created));
  EXPECT_EQ(after.parsed - before.parsed, 9);
  EXPECT_EQ(stub_last_length(), 8);
  EXPECT_STREQ(stub_last_type(), "Pdf");
}

TEST(StubBinding, KeepsOnlyParagraphElements) {
  auto r = parse_answer(R"({"docId":"d1","docType":"pdf","autoNumbering":true,"paragraphs":[
      {"type":"page_placeholder","pageNo":1},
      {"type":"paragraph","text":"first","fontSize":12,"fontName":"Times","bold":false,"pageNo":1,"x0":1.5,
       "y0":2,"x1":3,"y1":4,"pageWidth":595,"pageHeight":842,"alignment":"left","indent":4,"style":"x"},
      {"type":"table","text":"t"},
      {"type":"Paragraph","text":"capital"},
      {"type":"paragraph","text":"second","pageNo":null},
      {"type":"image"}, 7, "text"]})");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->doc_id, "d1");
  EXPECT_TRUE(r->auto_numbering);
  EXPECT_EQ(r->doc_type, DocType::Pdf);
  ASSERT_EQ(r->paragraphs.size(), 2u);
  EXPECT_EQ(pdf(r->paragraphs[0]).base.text, "first");
  EXPECT_EQ(pdf(r->paragraphs[0]).base.font_size, 12.0f);
  EXPECT_EQ(pdf(r->paragraphs[0]).x0, 1.5f);
  EXPECT_EQ(pdf(r->paragraphs[0]).alignment, "left");
  EXPECT_EQ(pdf(r->paragraphs[1]).base.text, "second");
  EXPECT_FALSE(pdf(r->paragraphs[1]).base.page_no.has_value());
  EXPECT_EQ(debug_string(r->paragraphs[1]).rfind("Pdf(PdfParagraph { base: ParagraphBase { text: Some(\"second\")", 0),
            0u);
}

TEST(StubBinding, ReadingTolerances) {
  struct Case {
    const char* answer;
    std::size_t paragraphs;    // when the parse succeeds
    const char* error_prefix;  // when it fails
  };
  const Case cases[] = {
      {R"({"docType":"pdf","paragraphs":[{"type":"paragraph","pageNo":"3"},{"type":"paragraph","pageNo":2.5},
          {"type":"paragraph","pageNo":2}]})",
       1, nullptr},
      {R"({"docType":"pdf","paragraphs":[{"type":"paragraph","pageNo":3000000000},{"type":"paragraph","bold":1},
          {"type":"paragraph","text":5},{"type":"paragraph","fontSize":"12"}]})",
       0, nullptr},
      {R"({"docType":"pdf","paragraphs":null})", 0, nullptr},
      {R"({"docType":"pdf"})", 0, nullptr},
      {R"({"docType":"docx","autoNumbering":"true","paragraphs":[{"type":"paragraph","indent":3}]})", 1, nullptr},
      {R"({"docType":"PDF"})", 0, "Invalid doc type: PDF"},
      {R"({"docType":"md"})", 0, "Invalid doc type: md"},
      {R"({"paragraphs":[]})", 0, "Invalid doc type: "},
      {R"([1,2])", 0, "Invalid doc type: "},
      {"", 0, "Failed to parse JSON as Value: "},
      {"{\"docType\":", 0, "Failed to parse JSON as Value: "},
  };
  for (const auto& c : cases) {
    auto r = parse_answer(c.answer);
    if (c.error_prefix) {
      ASSERT_FALSE(r.has_value()) << c.answer;
      EXPECT_EQ(r.error().rfind(c.error_prefix, 0), 0u) << r.error();
      if (std::string(c.error_prefix).back() == ' ') continue;
      EXPECT_EQ(r.error(), c.error_prefix);
    } else {
      ASSERT_TRUE(r.has_value()) << c.answer << ": " << r.error();
      EXPECT_EQ(r->paragraphs.size(), c.paragraphs) << c.answer;
    }
  }
  auto docx = parse_answer(R"({"docType":"docx"})");
  EXPECT_EQ(docx->doc_type, DocType::Docx);
  EXPECT_TRUE(docx->doc_id.empty());
  EXPECT_FALSE(docx->auto_numbering);
}

TEST(StubBinding, TablesUnderEitherKey) {
  auto r = parse_answer(R"({"docType":"pdf","paragraphs":[
      {"type":"paragraph","tableInfoDTO":{"cells":[[{"text":"a","rowSpan":2,"x0":1,"unknown":true}]],"tableIdx":0}},
      {"type":"paragraph","tableInfo":{"cells":[[{"text":"b"}],[]],"tableName":"T"}},
      {"type":"paragraph","tableInfoDTO":{"cells":[[{"rowSpan":"2"}]]}}]})");
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->paragraphs.size(), 2u);
  const auto& first = *pdf(r->paragraphs[0]).base.table_info;
  EXPECT_EQ((*first.cells)[0][0].text, "a");
  EXPECT_EQ((*first.cells)[0][0].row_span, 2);
  EXPECT_EQ((*first.cells)[0][0].x0, 1.0);
  EXPECT_EQ(pdf(r->paragraphs[1]).base.table_info->table_name, "T");
}

TEST(StubBinding, RefusalsBeforeAndAfterTheCall) {
  stub_set_answer("{}", 0);
  StubCounts before = stub_counts();
  auto nul = parse_document("x", std::string_view("Pd\0f", 4));
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error(), "Invalid file_type: nul byte found in provided data at position: 2");

  static const char tiny[1] = {0};
  auto huge = parse_document(std::string_view(tiny, std::size_t{1} << 31), "Pdf");  // never read
  ASSERT_FALSE(huge.has_value());
  EXPECT_NE(huge.error().find("too large"), std::string::npos);
  EXPECT_EQ(stub_counts().parsed, before.parsed);

  stub_set_answer("", 1);
  EXPECT_EQ(parse_document("x", "Pdf").error(), "parse_file returned null");

  auto bad = parse_answer("{\"docType\":\"pdf\",\"paragraphs\":[{\"type\":\"paragraph\",\"text\":\"a\xff\"}]}");
  ASSERT_TRUE(bad.has_value());
  EXPECT_EQ(pdf(bad->paragraphs[0]).base.text, "a\xEF\xBF\xBD");
}
