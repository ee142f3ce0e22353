#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chunk_splitter/html_chunker.hpp"
#include "html/dom.hpp"
#include "html/node_tree.hpp"
#include "html/normalize.hpp"

using namespace chunk_splitter;
using namespace chunk_splitter::html;

namespace {

std::vector<std::string> chunks(const std::string& html, std::uint32_t size) {
  auto result = split_text_into_chunks_html(html, size);
  EXPECT_TRUE(result.has_value()) << result.error();
  return result.value_or(std::vector<std::string>{});
}

// Chunks without a context prefix start with the empty prefix's line feed.
std::string body_of(const std::string& chunk) { return chunk.empty() || chunk[0] != '\n' ? chunk : chunk.substr(1); }

std::string tree_of(const std::string& html) {
  auto doc = parse_document(html);
  EXPECT_TRUE(doc.has_value());
  EXPECT_TRUE(walk(**doc).has_value());
  recursive_remove_empty_text_node(**doc);
  return HtmlTree(**doc).render();
}

}  // namespace

TEST(HtmlChunker, WorkedExample) {
  auto out = chunks("<html><body><h1>Intro</h1><p>First</p><p>Second</p></body></html>", 1000);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], "\n# Intro\nFirst\nSecond");
  // Layout white space between the elements changes nothing.
  EXPECT_EQ(
      chunks("<!DOCTYPE html>\n<html>\n <body>\n  <h1>Intro</h1>\n  <p>First</p>\n  <!-- note -->\n  <p>Second</p>\n"
             " </body>\n</html>\n",
             1000),
      out);
}

TEST(HtmlChunker, EveryChunkCarriesTextOfTheDocument) {
  std::string questions;
  for (int i = 0; i < 9; ++i) questions += std::string(9, 'q') + "?";  // cut so that nothing is left over
  const struct {
    const char* name;
    std::string html;
  } cases[] = {
      {"starts with a heading", "<h1>Intro</h1><p>First</p>"},
      {"starts with a table", "<table><tr><th>A</th></tr><tr><td>1</td></tr></table><p>after</p>"},
      {"a heading right after a cut paragraph", "<p>" + questions + "</p><h1>Next</h1><p>x</p>"},
      {"ends with a cut paragraph", "<h1>H</h1><p>" + questions + "</p>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = chunks(c.html, 50);
    ASSERT_FALSE(out.empty());
    for (const auto& chunk : out) {
      EXPECT_FALSE(body_of(chunk).empty());
      EXPECT_FALSE(chunk == "# H" || chunk == "\n# H") << "a chunk of the heading alone";
    }
  }
  // A document without text is still one (empty) chunk.
  EXPECT_EQ(chunks("<html><body></body></html>", 50), std::vector<std::string>{""});
}

TEST(HtmlChunker, HeadingsNestByLevel) {
  EXPECT_EQ(tree_of("<body><h1>A</h1><p>x</p><h2>B</h2><p>y</p><h1>C</h1></body>"),
            "document[]\n  html[]\n    body[]\n      h1[# A]\n        p[x]\n        h2[## B]\n          p[y]\n"
            "      h1[# C]\n");
}

TEST(HtmlChunker, TableTreeAndHeaderRepeatedInPrefix) {
  std::string html = "<table><tr><th>A</th><th>B</th></tr><tr><td>1</td><td>2</td></tr></table>";
  EXPECT_EQ(tree_of(html),
            "document[]\n  html[]\n    body[]\n      table[]\n        headtr[|A|B|\n|---|---|]\n"
            "          tbody[]\n            trtd[|1|2|]\n");
  std::string rows;
  for (int i = 0; i < 40; ++i) rows += "<tr><td>cell " + std::to_string(i) + "</td><td>value</td></tr>";
  auto out = chunks("<h2>T</h2><table><tr><th>A</th><th>B</th></tr>" + rows + "</table>", 120);
  ASSERT_GT(out.size(), 3u);
  for (std::size_t i = 1; i < out.size(); ++i) {
    EXPECT_EQ(out[i].rfind("## T\n|A|B|\n|---|---|\n", 0), 0u) << out[i];
    EXPECT_LE(out[i].size(), 121u);
  }
}

TEST(HtmlChunker, RowspanFillsGridAndEmptyCellsDisappear) {
  auto doc = parse_document(
      "<table><tr><td rowspan=2>a</td><td>b</td></tr><tr><td>c</td></tr>"
      "<tr><td colspan='+2'>d</td></tr><tr><td colspan=' 3'>e</td><td></td></tr></table>");
  ASSERT_TRUE(doc.has_value());
  ASSERT_TRUE(walk(**doc).has_value());
  recursive_remove_empty_text_node(**doc);
  EXPECT_EQ(HtmlTree(**doc).render(),
            "document[]\n  html[]\n    body[]\n      table[]\n        tbody[]\n          trtd[|a|b|]\n"
            "          trtd[|a|c|]\n          trtd[|d|d|]\n          trtd[|e|]\n");
}

TEST(HtmlChunker, OnlyLeadingAllHeaderRowsFormTheHeader) {
  EXPECT_EQ(tree_of("<table><tr><th>A</th><th>B</th><th>C</th></tr><tr><th>x</th><td>1</td><td>2</td></tr></table>"),
            "document[]\n  html[]\n    body[]\n      table[]\n        headtr[|A|B|C|\n|---|---|---|]\n"
            "          tbody[]\n            trtd[|x|1|2|]\n");
  // A row of header cells after a data row stays in the body and is no text unit: its
  // cell text climbs out of the table.
  EXPECT_EQ(tree_of("<table><tr><td>1</td></tr><tr><th>H</th></tr></table>"),
            "document[]\n  html[]\n    body[]\n      table[]\n        tbody[]\n          trtd[|1|]\n"
            "      text[H]\n");
}

TEST(HtmlChunker, CellPlainTextBreaksOnlyAfterBlocks) {
  auto doc = parse_document("<table><tr><td><p>a</p><div>b</div>c</td></tr></table>");
  ASSERT_TRUE(doc.has_value());
  ASSERT_TRUE(walk(**doc).has_value());
  EXPECT_NE(HtmlTree(**doc).render().find("trtd[|ab<br>c|]"), std::string::npos);
}

TEST(HtmlChunker, SpansAreClampedAndHugeGridsLeftAsParsed) {
  auto doc = parse_document("<table><tr><td colspan=99999999999999999999>a</td><td rowspan=0>b</td></tr></table>");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(get_attribute(*get_table_tags(**doc, {"td"})[0], "colspan"), std::nullopt);  // overflow: absent
  ASSERT_TRUE(walk(**doc).has_value());
  EXPECT_NE(HtmlTree(**doc).render().find("trtd[|a|b|]"), std::string::npos);

  auto big = parse_document("<table><tr><td colspan=1000 rowspan=65534>x</td></tr></table>");
  ASSERT_TRUE(big.has_value());
  ASSERT_TRUE(walk(**big).has_value());  // 65 million slots: the table stays as it was
  auto tds = get_table_tags(**big, {"td"});
  ASSERT_EQ(tds.size(), 1u);
  EXPECT_EQ(tds[0]->attributes.size(), 2u);
}

TEST(HtmlChunker, LongParagraphCutAtSentenceEndsOrHard) {
  std::string sentence(99, 'q');
  sentence += '?';
  std::string text;
  for (int i = 0; i < 25; ++i) text += sentence;
  auto out = chunks("<p>" + text + "</p>", 1000);
  for (auto& c : out) {
    c = body_of(c);
    EXPECT_LE(c.size(), 1000u);
    if (!c.empty()) {
      EXPECT_EQ(c.back(), '?');
    }
  }
  std::string joined;
  for (const auto& c : out) joined += c;
  EXPECT_EQ(joined, text);

  auto hard = chunks("<p>" + std::string(2500, 'z') + "</p>", 1000);
  std::size_t total = 0;
  for (const auto& c : hard) total += body_of(c).size();
  EXPECT_EQ(total, 2500u);
}

TEST(HtmlChunker, MultiByteTextCutByCharacters) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += "\xE6\x96\x87";  // 文
  auto out = chunks("<p>" + text + "</p>", 100);
  std::size_t chars = 0;
  for (const auto& c : out) {
    auto body = body_of(c);
    EXPECT_EQ(body.size() % 3, 0u);
    chars += body.size() / 3;
  }
  EXPECT_EQ(chars, 300u);
}

TEST(HtmlChunker, PrefixAsLongAsTheChunkStillMakesProgress) {
  // Heading line "# " + 8 characters + line feed = the chunk size of 11.
  auto out = chunks("<h1>abcdefgh</h1><p>" + std::string(50, 'y') + "</p>", 11);
  std::size_t ys = 0;
  for (const auto& c : out) ys += static_cast<std::size_t>(std::count(c.begin(), c.end(), 'y'));
  EXPECT_EQ(ys, 50u);
  // A prefix one character short of the chunk size would leave one character per chunk.
  auto long_heading = chunks("<h1>" + std::string(996, 'h') + "</h1><p>" + std::string(200'000, 'z') + "</p>", 1000);
  EXPECT_LT(long_heading.size(), 300u);
  // One huge heading above many paragraphs: its prefix is built and reported once.
  std::string many = "<h1>" + std::string(300'000, 'H') + "</h1>";
  for (int i = 0; i < 20000; ++i) many += "<p>x</p>";
  auto under = chunks(many, 1000);
  EXPECT_GT(under.size(), 1u);
  for (std::uint32_t size : {1u, 2u, 3u}) {
    auto tiny = chunks("<h1>Heading</h1><p>body text here</p>", size);
    EXPECT_FALSE(tiny.empty());
  }
}

TEST(HtmlChunker, RefusesZeroChunkSizeAndHostileNesting) {
  EXPECT_FALSE(split_text_into_chunks_html("<p>x</p>", 0).has_value());
  std::string deep;
  for (int i = 0; i < 20000; ++i) deep += "<div>";
  deep += "x";
  auto result = split_text_into_chunks_html(deep, 100);
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("nesting"), std::string::npos);

  // Formatting elements closed by a block and opened again before every later paragraph.
  std::string reopened = "<p>";
  for (int i = 0; i < 1000; ++i) reopened += "<b id=" + std::to_string(i) + ">";
  reopened += "</p>";
  for (int i = 0; i < 5000; ++i) reopened += "<p>x</p>";
  EXPECT_FALSE(split_text_into_chunks_html(reopened, 100).has_value());

  // Deep but legal inline nesting is handled without recursion.
  std::string spans;
  for (int i = 0; i < 5000; ++i) spans += "<span>";
  spans += "deep";
  auto ok = split_text_into_chunks_html(spans, 100);
  ASSERT_TRUE(ok.has_value());
}

TEST(HtmlChunker, HeadingRunsStayTogetherAndParagraphsSplitSections) {
  auto out = chunks("<h1>A</h1><h2>B</h2><p>x</p><h2>C</h2><p>y</p>", 1000);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], "\n# A\n## B\nx");
  EXPECT_EQ(out[1], "# A\n## C\ny");
}

TEST(HtmlChunker, LongPrefixIsCut) {
  struct Case {
    std::uint32_t chunk_size;
    std::size_t kept;
  };
  for (auto c : {Case{1000, 500}, Case{150, 50}, Case{60, 30}}) {
    std::string heading(1498, 'h');  // "# " + 1498 + line feed = 1501 characters
    auto out = chunks("<h1>" + heading + "</h1><p>" + std::string(3000, 'b') + "</p>", c.chunk_size);
    const std::string prefix = "# " + std::string(c.kept - 2, 'h') + "\n";
    std::size_t with_body = 0;
    for (const auto& chunk : out)
      if (chunk.find('b') != std::string::npos && chunk.rfind(prefix + "b", 0) == 0) ++with_body;
    EXPECT_GT(with_body, 1u) << c.chunk_size;
  }
}

TEST(HtmlChunker, ListsAndLostElements) {
  EXPECT_EQ(tree_of("<ul><li>one</li><li>two</li></ul>"),
            "document[]\n  html[]\n    body[]\n      ul[]\n        text[one]\n        text[two]\n");
  EXPECT_EQ(tree_of("<p>a</p><document>lost</document><p>b</p>"), "document[]\n  html[]\n    body[]\n      p[a]\n");
  EXPECT_EQ(tree_of("<div><p>a <b>b</b></p></div><script>x()</script><p></p>"),
            "document[]\n  html[]\n    body[]\n      p[ab]\n");
}
