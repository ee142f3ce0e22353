// Running header and footer detection on page groups.
#include <gtest/gtest.h>

#include "lexavo/stages/header_footer.hpp"

namespace {

using namespace lexavo::stages;
using lexavo::pipeline::Paragraph;
using lexavo::pipeline::ParagraphType;

// Builds a one-span paragraph on a page 800 points high, from which the bands named in the cases
// follow. page_no is 0 for every block, whatever page a case puts it on, so a page is known here
// by its place in the outer vector.
Paragraph block(lexavo::Box box, std::string text = "Annual Report", ParagraphType type = ParagraphType::Text) {
  Paragraph p;
  p.meta.bbox = {box};
  p.meta.page_no = {0};
  p.meta.page_height = 800;
  p.spans.push_back({std::move(text)});
  p.paragraph_type = type;
  return p;
}

// kTop lies in the header band, kBottom in the footer band and kBody in neither. kTop has
// fractions on purpose, since the key test needs coordinates that truncation changes.
const lexavo::Box kTop{72.9F, 40.2F, 300.5F, 52.0F};
const lexavo::Box kBody{72, 300, 500, 320};
const lexavo::Box kBottom{72, 740, 300, 752};

// A key is left, top, right and bottom followed by the text. Coordinates are cut, not rounded:
// 72.9 becomes 72 and 300.5 becomes 300. So 72.2 and 72.9 share a key, while 72.9 and 73.1 differ
// though they lie closer together.
TEST(HeaderFooter, KeysTruncateToWholePoints) {
  EXPECT_EQ(position_key(block(kTop)), "72-40-300-52-Annual Report");
  EXPECT_EQ(position_key(block({72.2F, 40, 300, 52})), position_key(block({72.9F, 40, 300, 52})));
  EXPECT_NE(position_key(block({72.9F, 40, 300, 52})), position_key(block({73.1F, 40, 300, 52})));
}

// Each case runs one kind of band over a small document and compares the type of every block
// afterwards, so blocks that must stay untouched are checked along with those that change.
TEST(HeaderFooter, RepeatsAndPageNumberNeighbours) {
  struct Case {
    std::string name;
    std::vector<std::vector<Paragraph>> pages;
    BandKind kind;
    // Has the same shape as pages: one inner vector for each page, one type for each block.
    std::vector<std::vector<ParagraphType>> types;
  };
  const auto T = ParagraphType::Text, H = ParagraphType::Header, F = ParagraphType::Footer, P = ParagraphType::Path;
  // A Path block plays the page number. This one sits under kBottom, so text that occurs once can
  // still become a footer through its neighbour.
  const auto path_bottom = block({300, 760, 320, 770}, "3", P);
  // Repetition needs three pages, or a page number on the same page; that number may follow with a
  // body block between. A numbered footer is matched although its keys differ: tops of 740, 740.4
  // and 739.6 agree, while 740, 744 and 748 do not. The alternating heads and the "Dear Sir" line
  // each stand on three of seven pages, but the two heads together fill one box on six of the
  // seven.
  std::vector<Case> cases = {
      {"three repeats",
       {{block(kTop), block(kBody)}, {block(kTop)}, {block(kTop)}},
       BandKind::Header,
       {{H, T}, {H}, {H}}},
      {"two repeats stay", {{block(kTop)}, {block(kTop)}}, BandKind::Header, {{T}, {T}}},
      {"two repeats and a page number after",
       {{block(kTop), block(kBody), block({300, 20, 320, 30}, "1", P)}, {block(kTop)}},
       BandKind::Header,
       {{H, T, P}, {T}}},
      {"index 5 with a path at 6",
       {{block(kBody), block(kBody), block(kBody), block(kBody), block(kBody), block(kTop, "x"), block(kBody, "7", P)}},
       BandKind::Header,
       {{T, T, T, T, T, H, P}}},
      {"index 6 never by the path rule",
       {{block(kBody), block(kBody), block(kBody), block(kBody), block(kBody), block(kBody), block(kTop, "x"),
         block(kBody, "7", P)}},
       BandKind::Header,
       {{T, T, T, T, T, T, T, P}}},
      {"footer next to a bottom page number",
       {{block(kBody), block(kBottom, "once"), path_bottom}},
       BandKind::Footer,
       {{T, F, P}}},
      {"footer repeats", {{block(kBottom)}, {block(kBottom)}, {block(kBottom)}}, BandKind::Footer, {{F}, {F}, {F}}},
      {"a long footer numbering its pages",
       {{block({200, 740, 411, 752.3F}, "Office Summary December 1998 Page 8")},
        {block({197, 740.4F, 414, 752}, "Office Summary December 1998 Page 9")},
        {block({195, 739.6F, 416, 751.8F}, "Office Summary December 1998 Page 10")}},
       BandKind::Footer,
       {{F}, {F}, {F}}},
      {"numbered lines at other heights",
       {{block({200, 740, 300, 752}, "Page 8")}, {block({200, 744, 300, 756}, "Page 9")},
        {block({200, 748, 300, 760}, "Page 10")}},
       BandKind::Footer,
       {{T}, {T}, {T}}},
      // Above the footer band (page height 800, band from 720): a footer of two lines on
      // every page is one; a footnote's mark at one height on three of six pages, and a
      // line with words on three of six, are not.
      {"a footer's upper line above the band on every page",
       {{block({200, 700, 400, 712}, "Office Summary December 1998"), block({280, 714, 320, 726}, "Page 1")},
        {block({200, 700, 400, 712}, "Office Summary December 1998"), block({280, 714, 320, 726}, "Page 2")},
        {block({200, 700, 400, 712}, "Office Summary December 1998"), block({280, 714, 320, 726}, "Page 3")}},
       BandKind::Footer,
       {{F, F}, {F, F}, {F, F}}},
      {"footnote marks and an example above the band on half the pages or less",
       {{block({72, 700, 80, 708}, "1"), block({72, 680, 300, 692}, "Dear Sir or Madam")},
        {block({72, 700, 80, 708}, "2"), block({72, 680, 300, 692}, "Dear Sir or Madam")},
        {block({72, 700, 80, 708}, "3"), block({72, 680, 300, 692}, "Dear Sir or Madam")},
        {block(kBody)}, {block(kBody)}, {block(kBody)}, {block(kBody)}},
       BandKind::Footer,
       {{T, T}, {T, T}, {T, T}, {T}, {T}, {T}, {T}}},
      // Below the header band (to 120) and above the page's top fifth (160): a running head
      // over a deep top margin on every page but the first is one; a line that opens three
      // pages of seven there is not.
      {"a running head set low on every page but the first",
       {{block({72, 200, 300, 212}, "Summary")},
        {block({200, 140, 400, 150}, "Digital Millennium Act of 1998"), block({72, 152, 300, 162}, "TITLE I")},
        {block({200, 140, 400, 150}, "Digital Millennium Act of 1998"), block(kBody)},
        {block({200, 140, 400, 150}, "Digital Millennium Act of 1998"), block({72, 152, 300, 162}, "TITLE II")}},
       BandKind::Header,
       {{T}, {H, T}, {H, T}, {H, T}}},
      {"running heads set low that differ on odd and even pages",
       {{block(kBody)}, {block({200, 140, 400, 150}, "Library Office Summary")},
        {block({200, 140, 400, 150}, "Digital Millennium Act")}, {block({200, 140, 400, 150}, "Library Office Summary")},
        {block({200, 140, 400, 150}, "Digital Millennium Act")}, {block({200, 140, 400, 150}, "Library Office Summary")},
        {block({200, 140, 400, 150}, "Digital Millennium Act")}},
       BandKind::Header,
       {{T}, {H}, {H}, {H}, {H}, {H}, {H}}},
      {"a line below the header band on fewer than half the pages",
       {{block({72, 140, 300, 150}, "Dear Sir or Madam")}, {block({72, 140, 300, 150}, "Dear Sir or Madam")},
        {block({72, 140, 300, 150}, "Dear Sir or Madam")}, {block(kBody)}, {block(kBody)}, {block(kBody)},
        {block(kBody)}},
       BandKind::Header,
       {{T}, {T}, {T}, {T}, {T}, {T}, {T}}},
      {"a numbered head on two pages stays",
       {{block(kTop, "Report 1"), block(kBody)}, {block(kTop, "Report 2")}},
       BandKind::Header,
       {{T, T}, {T}}},
  };
  for (auto& c : cases) {
    // Types are rewritten in place, which is why the loop takes each case by non-const reference.
    detect_header_footer_internal(c.pages, c.kind);
    // Gathering the types into the nested shape of the expectation lets one comparison also catch
    // a block added, lost or moved to another page.
    std::vector<std::vector<ParagraphType>> types;
    for (const auto& page : c.pages) {
      types.emplace_back();
      for (const auto& p : page) types.back().push_back(p.paragraph_type);
    }
    EXPECT_EQ(types, c.types) << c.name;
  }
}

}  // namespace
