#include <gtest/gtest.h>

#include "test_support/log_capture.hpp"
#include "utils/pdf.hpp"

using utils::pdf::OutlineDestination;
using utils::pdf::OutlineEntry;
using utils::pdf::OutlineList;
using utils::pdf::OutlineNode;

namespace {
std::string fixture(const char* name) { return std::string(UTILS_FIXTURES_DIR) + "/" + name; }
OutlineEntry dest(const char* title, std::uint32_t page_object) {
  return {OutlineDestination{{true, title}, page_object}};
}
}  // namespace

TEST(PdfOutline, NestedOutlineWithUnicodeTitlesAndNamedDestinations) {
  auto outline = utils::pdf::gen_document_outline_from_path(fixture("outline_nested.pdf"));
  ASSERT_TRUE(outline) << outline.error();
  const std::vector<OutlineNode> expected = {
      {"Chapter 1", 0, 1, {{"Über Größe 中文", 1, 2, {{"Deep", 2, 3, {}}}}, {"Section 1.2", 1, 3, {}}}},
      {"Chapter 2", 0, 0, {}},
      {"Indirect title", 0, 1, {}},
      {"Café crème", 0, 0, {}},
  };
  EXPECT_EQ(*outline, expected);
  EXPECT_EQ(
      utils::pdf::to_json(*outline).dump(),
      R"([{"title":"Chapter 1","level":0,"page":1,"children":[{"title":"Über Größe 中文","level":1,"page":2,)"
      R"("children":[{"title":"Deep","level":2,"page":3,"children":[]}]},{"title":"Section 1.2","level":1,"page":3,)"
      R"("children":[]}]},{"title":"Chapter 2","level":0,"page":0,"children":[]},{"title":"Indirect title","level":0,"page":1,)"
      R"("children":[]},{"title":"Café crème","level":0,"page":0,"children":[]}])");
}

TEST(PdfOutline, AnOutlineDictionaryWithoutEntriesIsAnEmptyList) {
  test_support::LogCapture log;
  auto outline = utils::pdf::gen_document_outline_from_path(fixture("outline_empty.pdf"));
  ASSERT_TRUE(outline) << outline.error();
  EXPECT_TRUE(outline->empty());
  EXPECT_EQ(utils::pdf::to_json(*outline).dump(), "[]");
  EXPECT_TRUE(log.contains("[utils] [gen_document_outline_from_path] successfully generated 0 outline nodes"));
}

TEST(PdfOutline, UnreadableFilesAndOutlinesAreErrors) {
  for (const char* name : {"broken.pdf", "outline_cycle.pdf", "does_not_exist.pdf"}) {
    test_support::LogCapture log;
    auto outline = utils::pdf::gen_document_outline_from_path(fixture(name));
    ASSERT_FALSE(outline) << name;
    EXPECT_FALSE(outline.error().empty()) << name;
    EXPECT_EQ(log.count_prefix("[utils] [gen_document_outline_from_path] failed to "), 1u) << name;
  }
  EXPECT_EQ(utils::pdf::gen_document_outline_from_path(fixture("outline_cycle.pdf")).error(),
            "outline items form a cycle");
}

// Most PDFs carry no bookmarks: a catalog without an outline dictionary is an empty
// outline and one warning, with no error line.
TEST(PdfOutline, ADocumentWithoutAnOutlineIsAnEmptyListAndOneWarning) {
  test_support::LogCapture log;
  auto outline = utils::pdf::gen_document_outline_from_path(fixture("outline_none.pdf"));
  ASSERT_TRUE(outline) << outline.error();
  EXPECT_TRUE(outline->empty());
  std::vector<std::string> warnings_and_errors;
  for (const auto& e : log.events()) {
    EXPECT_EQ(e.target, "utils::pdf");
    if (e.level == "warning" || e.level == "error") warnings_and_errors.push_back(e.level + " " + e.message);
  }
  EXPECT_EQ(warnings_and_errors,
            std::vector<std::string>{"warning [utils] [gen_document_outline_from_path] document has no outlines"});
}

TEST(PdfOutline, WalkRules) {
  const utils::pdf::PageMap pages = {{1, {40, 0}}, {2, {41, 0}}, {3, {42, 1}}};
  struct Row {
    const char* name;
    OutlineList entries;
    std::vector<OutlineNode> expected;
  };
  const Row rows[] = {
      {"nested list first is promoted",
       {{OutlineList{dest("a", 40)}}, dest("b", 42)},
       {{"a", 0, 1, {}}, {"b", 0, 3, {}}}},
      {"second nested list replaces the first",
       {dest("p", 41), {OutlineList{dest("x", 40)}}, {OutlineList{dest("y", 42)}}},
       {{"p", 0, 2, {{"y", 1, 3, {}}}}}},
      {"non-page reference and no reference", {dest("q", 99), dest("r", 0)}, {{"q", 0, 0, {}}, {"r", 0, 0, {}}}},
      {"title that is not a string", {{OutlineDestination{{false, "ignored"}, 40}}}, {{"", 0, 1, {}}}},
  };
  for (const auto& row : rows) EXPECT_EQ(utils::pdf::get_all_outlines(pages, row.entries, 0), row.expected) << row.name;
}

TEST(PdfOutline, TitleDecoding) {
  const std::pair<std::string, std::string> rows[] = {
      {"", ""},
      {"Plain ASCII title", "Plain ASCII title"},
      {std::string("\xFE\xFF\x00H\x00i\x4E\x2D", 8), "Hi中"},
      {std::string("\xFF\xFEH\x00i\x00", 6), "Hi"},
      {"\xEF\xBB\xBFUTF-8 \xC3\xBC", "UTF-8 ü"},
      {"\xEF\xBB\xBF\xFF", "\xEF\xBB\xBF\xEF\xBF\xBD"},  // malformed after the mark: every byte read as UTF-8
  };
  for (const auto& [bytes, text] : rows) EXPECT_EQ(utils::pdf::auto_detect_decode(bytes), text) << bytes;
}

TEST(PdfOutline, JsonReading) {
  auto nodes = utils::pdf::read_outline(R"([{"title":"a","level":0,"page":2,"children":[["b",1,3,[]]],"extra":1}])");
  ASSERT_TRUE(nodes) << nodes.error();
  EXPECT_EQ(*nodes, (std::vector<OutlineNode>{{"a", 0, 2, {{"b", 1, 3, {}}}}}));
  const std::pair<const char*, const char*> errors[] = {
      {R"([{"title":"a","level":0,"children":[]}])", "missing field `page`"},
      {R"([{"title":"a","title":"b","level":0,"page":1,"children":[]}])", "duplicate field `title`"},
      {R"([{"title":"a","level":-1,"page":1,"children":[]}])", "invalid value: integer `-1`, expected u64"},
      {R"([["a",0,1]])", "invalid length 3, expected struct OutlineNode with 4 elements"},
  };
  for (const auto& [input, message] : errors) {
    auto read = utils::pdf::read_outline(input);
    ASSERT_FALSE(read) << input;
    EXPECT_EQ(read.error(), message);
  }
  EXPECT_EQ(utils::pdf::outline_node_schema()["properties"]["page"]["format"], "int32");
}
