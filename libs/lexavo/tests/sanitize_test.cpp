// The sanitising stage: character replacement, unreadable paragraphs, page numbers.
#include <gtest/gtest.h>

#include "lexavo/stages/sanitize_text.hpp"

namespace {

using namespace lexavo::stages;
using lexavo::pipeline::Paragraph;
using lexavo::pipeline::TextSpan;

Paragraph paragraph(std::string text, std::string font = "Times-Roman", float top = 0, float bottom = 10,
                    std::int32_t page = 0) {
  Paragraph p;
  p.font_name = font;
  TextSpan span;
  span.text = std::move(text);
  span.bbox = std::vector<float>{0, top, 10, bottom};
  p.spans.push_back(span);
  p.meta.bbox = {{0, top, 10, bottom}};
  p.meta.page_no = {page};
  return p;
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
  // Each paragraph on a page beside a line of text, and alone on its page: a lone letter
  // beside text is a stray glyph, while a page whose text is one-letter boxes (a slide's
  // "A") keeps them.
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
    const auto beside = remove_gibberish({paragraph("Body text", "Times-Roman"), paragraph(c.text, c.font)});
    EXPECT_EQ(beside.size(), c.survives_beside_text ? 2u : 1u);
  }
  EXPECT_TRUE(remove_gibberish({}).empty());
  // Text on another page, or the slide's number, leaves a slide's letters be.
  EXPECT_EQ(texts(remove_gibberish({paragraph("Body text", "F", 0, 10, 0), paragraph("A", "F", 0, 10, 1),
                                    paragraph("B", "F", 20, 30, 1), paragraph("7", "F", 40, 50, 1),
                                    paragraph("x", "F", 20, 30, 0)})),
            (std::vector<std::string>{"Body text", "A", "B", "7"}));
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
