// The sanitising stage: character replacement, unreadable paragraphs, page numbers.
#include <algorithm>

#include <gtest/gtest.h>

#include "lexavo/stages/sanitize_text.hpp"

namespace {

using namespace lexavo::stages;
using lexavo::pipeline::Paragraph;
using lexavo::pipeline::TextSpan;

Paragraph placed(std::string text, std::string font, float left, float top, float right, float bottom,
                 std::int32_t page = 0) {
  Paragraph p;
  p.font_name = font;
  TextSpan span;
  span.text = std::move(text);
  span.bbox = std::vector<float>{left, top, right, bottom};
  p.spans.push_back(span);
  p.meta.bbox = {{left, top, right, bottom}};
  p.meta.page_no = {page};
  return p;
}

Paragraph paragraph(std::string text, std::string font = "Times-Roman", float top = 0, float bottom = 10,
                    std::int32_t page = 0) {
  return placed(std::move(text), std::move(font), 0, top, 10, bottom, page);
}

std::vector<std::string> texts(const std::vector<Paragraph>& ps) {
  std::vector<std::string> out;
  for (const auto& p : ps) out.push_back(p.spans.empty() ? "" : p.spans[0].text);
  return out;
}

TEST(Sanitize, ReplacesSymbolAndCompatibilityCharacters) {
  EXPECT_EQ(replace_special_unicode("\uF06C Item"), "\u25FC Item");
  EXPECT_EQ(replace_special_unicode("a\u3000b"), "a  b");
  EXPECT_EQ(replace_special_unicode("\u2F17\u3194\u0001x"), "\u5341\u4E09 x");
}

TEST(Sanitize, RemoveGibberishKeepsReadableText) {
  // Each paragraph on a page under a line of text, and alone on its page: a lone letter
  // away from text is a stray glyph, while a page whose text is one-letter boxes (a
  // slide's "A") keeps them.
  struct Case {
    std::string text, font;
    bool survives_beside_text, survives_alone;
  } cases[] = {
      {"$%&", "", true, true},
      {"x", "Times-Roman", false, true},
      {" A ", "ABCDEF+DejaVuSans", false, true},
      {"7", "Calibri", true, true},  // a cell or a tick; a page number goes by where it stands
      {"가", "NanumGothic", true, true},
      {"l", "Wingdings-Regular", false, false},
      {"n", "ZapfDingbats", false, false},
      {"$", "Times-Roman", false, false},
      {"x", "ABCDEF+CMMI10", true, true},
      {"*", "ABCDEF+CMSY8", true, true},  // a symbol in a math font of any size
      {"(", "ABCDEF+CMEX10", true, true},  // a formula's big bracket
      {"x", "CMR7", true, true},
      {"xy", "Times-Roman", true, true},
      {"+", "Times-Roman", true, true},
      {"$12", "Times-Roman", true, true},
      {"$1", "Times-Roman", false, false},
      {"(1)", "Times-Roman", true, true},
      {"中", "Times-Roman", true, true},
      {"α", "Times-Roman", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.font);
    EXPECT_EQ(remove_gibberish({paragraph(c.text, c.font)}).size(), c.survives_alone ? 1u : 0u);
    const auto beside =
        remove_gibberish({paragraph("Body text", "Times-Roman", 0, 10), paragraph(c.text, c.font, 40, 50)});
    EXPECT_EQ(beside.size(), c.survives_beside_text ? 2u : 1u);
  }
  EXPECT_TRUE(remove_gibberish({}).empty());
  // Text on another page, or the slide's number, leaves a slide's letters be.
  EXPECT_EQ(texts(remove_gibberish({paragraph("Body text", "F", 0, 10, 0), paragraph("A", "F", 0, 10, 1),
                                    paragraph("B", "F", 20, 30, 1), paragraph("7", "F", 40, 50, 1),
                                    paragraph("x", "F", 40, 50, 0)})),
            (std::vector<std::string>{"Body text", "A", "B", "7"}));
}

TEST(Sanitize, LettersOnALineOfTextStay) {
  // A letter (here "f", 4 pt wide, on the band 100-110) among the boxes of its page: kept
  // beside or under other text, in a row, or in a math font; dropped away from text. So
  // is a letter or digit with marks about it, as a table's cells read "#N", "#1", "5%",
  // and the number sign that heads a column of numbers.
  struct Box {
    std::string text;
    float left, top, right, bottom;
  };
  struct Case {
    std::string what, font;
    std::vector<Box> others;
    bool kept;
  } cases[] = {
      {"a variable between the words of its sentence", "NimbusRomNo9L-ReguItal",
       {{"Let", 20, 100, 36, 110}, {"be a query function", 54, 100, 140, 110}}, true},
      {"an italic variable after a sentence's words", "TimesNewRomanPS-ItalicMT", {{"if", 30, 100, 46, 110}}, true},
      {"before a line of a paragraph's box", "Times-Roman", {{"= 2m + 1 and the rest", 55, 80, 300, 130}}, true},
      {"a table's cell in a row of far cells", "LMRoman10-Regular",
       {{"North", 0, 100, 10, 110}, {"12", 150, 100, 160, 110}}, true},
      {"a fraction's denominator under its formula", "Times-Italic", {{"x + 1", 40, 86, 70, 97}}, true},
      {"beside a line set half a letter lower", "Times-Roman", {{"Body text", 56, 105, 200, 117}}, true},
      {"on a line of its own between lines of text", "DejaVuSerif",
       {{"Body text", 0, 74, 300, 86}, {"More text", 0, 124, 300, 136}}, true},
      {"alone in a math font", "ABCDEF+LMMathItalic10-Regular", {{"Body text", 0, 60, 300, 72}}, true},
      {"alone two lines under a line", "Times-Roman", {{"Body text", 0, 60, 300, 72}}, false},
      {"far from the one box of its band", "Times-Roman", {{"Body text", 300, 100, 500, 110}}, false},
  };
  for (const auto& c : cases) {
    for (const std::string word : {"f", "#N", "#1", "5%", "#"}) {
      SCOPED_TRACE(c.what + ": " + word);
      std::vector<Paragraph> page = {placed("Text elsewhere on the page", "Times-Roman", 0, 400, 200, 410)};
      for (const auto& o : c.others) page.push_back(placed(o.text, "Times-Roman", o.left, o.top, o.right, o.bottom));
      page.push_back(placed(word, c.font, 50, 100, 54, 110));
      const auto out = texts(remove_gibberish(page));
      EXPECT_EQ(std::count(out.begin(), out.end(), word), c.kept ? 1 : 0);
      EXPECT_EQ(out.size(), page.size() - (c.kept ? 0 : 1));
    }
  }
}

TEST(Sanitize, DeletePageDescDropsFootPageNumbers) {
  struct Case {
    std::string last;
    bool survives;
  } cases[] = {{"12", false}, {"12345", true}, {"第三页", true}, {"第3页", false}, {"Page 12", true}, {"12：", true}};
  for (const auto& c : cases) {
    auto out = delete_page_desc({paragraph("Body text", "F", 0, 10), paragraph(c.last, "F", 20, 30)});
    EXPECT_EQ(out.size(), c.survives ? 2u : 1u) << c.last;
  }
  // A number followed by a paragraph lower on the page is no candidate; one followed by
  // a paragraph higher up (a new page or column) is.
  EXPECT_EQ(texts(delete_page_desc({paragraph("12", "F", 100, 110), paragraph("Body", "F", 200, 210)})),
            (std::vector<std::string>{"12", "Body"}));
  EXPECT_EQ(texts(delete_page_desc({paragraph("12", "F", 700, 710), paragraph("Body", "F", 50, 60)})),
            (std::vector<std::string>{"Body"}));
}

TEST(Sanitize, NumbersInsideThePageAreNoPageNumbers) {
  auto on_page = [](std::string text, float top, int page = 0) {
    Paragraph p = paragraph(std::move(text), "F", top, top + 10);
    p.meta.page_height = 800;
    p.meta.page_no = {page};
    return p;
  };
  // A table read column by column: each number of its first column is followed by a
  // cell higher up, and none stands in a margin.
  std::vector<Paragraph> table = {on_page("Body above the table", 80)};
  for (int row = 0; row < 6; ++row) {
    table.push_back(on_page(std::to_string(2 * row), 300 + 20.0F * static_cast<float>(row)));
    table.push_back(on_page("cell", 300 + 20.0F * static_cast<float>(row)));
  }
  table.push_back(on_page("Body below the table", 600));
  EXPECT_EQ(delete_page_desc(table).size(), table.size());
  // The foot of each page holds its number; the ticks of a plot above it stay.
  const std::vector<Paragraph> pages = {on_page("First page", 80, 0), on_page("0", 400, 0), on_page("10", 400, 0),
                                        on_page("Axis", 420, 0),      on_page("1", 760, 0), on_page("Second", 80, 1),
                                        on_page("2", 760, 1)};
  EXPECT_EQ(texts(delete_page_desc(pages)), (std::vector<std::string>{"First page", "0", "10", "Axis", "Second"}));
}

TEST(Sanitize, LongUntrustedParagraphsStayBounded) {
  std::string pairs, digits(60'000, '7');
  for (int i = 0; i < 20'000; ++i) pairs += "第x";
  lexavo::pipeline::PipelineContext context;
  context.paragraphs = {paragraph("Body", "F", 0, 10), paragraph(pairs, "F", 700, 710), paragraph(digits, "F", 0, 5)};
  ASSERT_TRUE(SanitizeTextStage().run(context));
  EXPECT_EQ(context.paragraphs.size(), 3u);
}

}  // namespace
