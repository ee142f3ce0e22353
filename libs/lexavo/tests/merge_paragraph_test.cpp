// The merging stage on synthetic pages: line-gap threshold, reading order over two
// columns, whole paragraphs, the cross-page join, captions, dropped paths.
#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "fragments.hpp"
#include "lexavo/stages/merge_paragraph.hpp"
#include "lexavo/stages/revise_para_attr.hpp"

namespace {

using namespace lexavo::stages;
using lexavo::pipeline::Paragraph;
using lexavo::pipeline::ParagraphType;
using lexavo::pipeline::PipelineContext;
// The page defaults to 0 and the type to Text, so a table, caption or path fragment has to give
// its page too, because the type comes after it.
constexpr auto frag = [](lexavo::Box box, std::string text, std::int32_t page = 0,
                         ParagraphType type = ParagraphType::Text) {
  return test_fragments::fragment(box, std::move(text), page, type);
};

// Keeps one string per paragraph in reading order, so a single comparison with an expected list
// checks the wording, the order and the number of paragraphs at once.
std::vector<std::string> texts(const std::vector<Paragraph>& ps) {
  std::vector<std::string> out;
  for (const auto& p : ps) out.push_back(p.get_raw_text());
  return out;
}

TEST(MergeParagraph, LineGapThreshold) {
  // Stacks boxes 10 high with the given gaps between them. y holds the bottom edge of the last
  // box, so a first gap of 8 puts the second box at 18 to 28 and moves y on to 28.
  auto page_with_gaps = [](std::vector<float> gaps) {
    std::vector<Paragraph> page{frag({0, 0, 10, 10}, "a")};
    float y = 10;
    for (float g : gaps) {
      page.push_back(frag({0, y + g, 10, y + g + 10}, "b"));
      y += g + 10;
    }
    return page;
  };
  // The result has to part the gaps inside a paragraph from those between paragraphs: with 8, 8,
  // 8, 20 it is 12, above the repeated 8 and below the 20.
  EXPECT_EQ(page_line_gap_threshold(page_with_gaps({8, 8, 8, 20})), 12.0F);
  // Where the wide gap is the one that repeats, the threshold comes out at that gap, 30, and not
  // at a value near the odd 5.
  EXPECT_EQ(page_line_gap_threshold(page_with_gaps({30, 30, 5})), 30.0F);
  // No gap repeats here, and the answer is the same 12 as for the single fragment below, which has
  // no gap at all.
  EXPECT_EQ(page_line_gap_threshold(page_with_gaps({8, 9, 10})), 12.0F);
  // Tight leading brings the threshold down: 6 still lies between the repeated 2 and the 9, where
  // 12 would take the 9 for an ordinary line gap.
  EXPECT_EQ(page_line_gap_threshold(page_with_gaps({2, 2, 2, 9})), 6.0F);
  EXPECT_EQ(page_line_gap_threshold({frag({0, 0, 1, 1}, "x")}), 12.0F);
}

// Ends without a full stop, so a line built from it reads as unfinished and the short line below
// it can continue it. The label put in front, such as UL1, tells the blocks apart in the expected
// lists.
const std::string kLine = "alpha beta gamma delta epsilon zeta eta theta iota kappa";

TEST(MergeParagraph, TwoColumnPageReadsInColumnOrder) {
  PipelineContext context;
  // Upper left, upper right, spanning title, lower left, lower right (given out of order).
  context.paragraphs = {
      frag({50, 100, 290, 110}, "UL1 " + kLine),     frag({50, 112, 200, 122}, "ul2 end."),
      frag({322, 100, 562, 110}, "UR1 " + kLine),    frag({322, 112, 450, 122}, "ur2 end."),
      frag({50, 300, 562, 316}, "A Spanning Title"), frag({50, 340, 290, 350}, "LL1 " + kLine),
      frag({50, 352, 200, 362}, "ll2 end."),         frag({322, 340, 562, 350}, "LR1 " + kLine),
      frag({322, 352, 450, 362}, "lr2 end."),        frag({300, 740, 312, 750}, "7", 0, ParagraphType::Path),
  };
  ASSERT_TRUE(MergeParagraphStage().run(context));
  // The title starts at x = 50 like the left column and is read within it, so the left side comes
  // whole before the right side: upper left, title, lower left, then upper right, lower right. The
  // Path fragment "7" must not appear in the list.
  EXPECT_EQ(texts(context.paragraphs),
            (std::vector<std::string>{"UL1 " + kLine + " ul2 end.", "A Spanning Title", "LL1 " + kLine + " ll2 end.",
                                      "UR1 " + kLine + " ur2 end.", "LR1 " + kLine + " lr2 end."}));
  // Two lines spliced: the union box and both spans.
  EXPECT_EQ(context.paragraphs[0].meta.bbox, (std::vector<lexavo::Box>{{50, 100, 290, 122}}));
  // Splicing joins the text and the boxes but keeps one span per source line. The count of spans
  // in HostilePagesStayBoundedAndLoseNoText rests on this.
  EXPECT_EQ(context.paragraphs[0].spans.size(), 2u);
}

TEST(MergeParagraph, IndentedFirstLinesOpenTheirParagraphs) {
  // Five lines at 13.5 pt leading in one column; the first lines of both paragraphs are
  // indented (x0 = 83 against 72).
  PipelineContext context;
  // The vertical gap is 3.5 throughout, also between the paragraphs (137 to 140.5), so it can't
  // show where the second one starts. What marks the break is the 11 point indent at y = 140.5,
  // after a line that stops short at x = 200 with a full stop.
  context.paragraphs = {
      frag({83, 100, 300, 110}, "First paragraph opens with an indented line and"),
      frag({72, 113.5F, 300, 123.5F}, "runs on over a full second line of the column that"),
      frag({72, 127, 200, 137}, "ends here."),
      frag({83, 140.5F, 300, 150.5F}, "Second paragraph opens indented as well and it"),
      frag({72, 154, 250, 164}, "ends on its second line."),
  };
  ASSERT_TRUE(MergeParagraphStage().run(context));
  EXPECT_EQ(texts(context.paragraphs),
            (std::vector<std::string>{"First paragraph opens with an indented line and runs on over a full second "
                                      "line of the column that ends here.",
                                      "Second paragraph opens indented as well and it ends on its second line."}));
}

TEST(MergeParagraph, ANumberedEntrysFirstLineStaysWithTheHangingLinesItsSentenceGoesOnTo) {
  // References in two columns with hanging lines at 13 pt leading; entry 27's second line
  // stands as far in from the column's left edge as from its right, as a centred line would.
  for (const auto& [first_end, second] : std::vector<std::pair<std::string, std::string>>{
           {"Patients treated with", "unfractionated heparin during open heart surgery are at high risk to"},
           {"Morris CS, Ricci MA,", "Najarian KE, D'Astino R, Pilcher DB: Five-year follow-up of the"}}) {
    // The stage rewrites the paragraphs in place, so each wording needs a context of its own. In
    // the first wording the second line goes on in lower case; in the second it opens with a
    // capital after a comma, so the case of the first letter can't decide the join.
    PipelineContext context;
    // The second line of entry 27 runs from 84 to 288 in a column from 72 to 300, which leaves 12
    // points on either side. If it were taken for a centred line, the entry would be cut in two
    // and the count of six below would be wrong.
    context.paragraphs = {
        frag({72, 100, 300, 110}, "26. Lindhoff-Last E, Eichler P, Stein M: A prospective study on the"),
        frag({84, 113, 250, 123}, "incidence of antibodies. Thromb Res 2000, 97:387-93."),
        frag({72, 126, 262, 136}, "27. Visentin GP, Malik M, Cyganiak KA, Aster RH: " + first_end),
        frag({84, 139, 288, 149}, second),
        frag({84, 152, 300, 162}, "form antibodies reactive with heparin. J Lab Clin Med 1996, 128:376-83."),
        frag({72, 165, 298, 175}, "28. Warkentin TE, Sheppard JA, Horsewood P: Impact of the patient"),
        frag({84, 178, 240, 188}, "population on the risk. Blood 2000, 96:1703-8."),
        frag({312, 100, 540, 110}, "40. Rogers FB, Shackford SR, Ricci MA, Wilson JT: Routine prophylactic"),
        frag({324, 113, 520, 123}, "vena cava filter insertion in trauma patients. J Am Coll Surg 1995."),
        frag({312, 126, 538, 136}, "41. Decousus H, Leizorovicz A, Parent F, Page Y: A clinical trial of"),
        frag({324, 139, 500, 149}, "vena caval filters in the prevention of embolism. N Engl J Med 1998."),
        frag({312, 152, 540, 162}, "42. Streiff MB: Vena caval filters: a comprehensive review of the use"),
        frag({324, 165, 470, 175}, "of filters in patients. Blood 2000, 95:3669-77."),
    };
    ASSERT_TRUE(MergeParagraphStage().run(context));
    const auto read = texts(context.paragraphs);
    // Stops the test before read[1] is used, since indexing past the end of a vector is undefined.
    ASSERT_GE(read.size(), 2u);
    // Three entries in each column make six. The streamed text names the wording that failed.
    EXPECT_EQ(read.size(), 6u) << first_end;
    EXPECT_EQ(read[1], "27. Visentin GP, Malik M, Cyganiak KA, Aster RH: " + first_end + " " + second +
                           " form antibodies reactive with heparin. J Lab Clin Med 1996, 128:376-83.");
  }
}

TEST(MergeParagraph, ParagraphBrokenByThePageJoins) {
  PipelineContext context;
  // The first line ends on a comma near the foot of page 0 and the next opens in lower case near
  // the top of page 1, so the sentence runs on over the break.
  context.paragraphs = {frag({72, 700, 540, 712}, "The first page ends in the middle of a sentence,"),
                        frag({72, 80, 540, 92}, "and the next page carries on with it.", 1)};
  ASSERT_TRUE(MergeParagraphStage().run(context));
  ASSERT_EQ(context.paragraphs.size(), 1u);
  EXPECT_EQ(context.paragraphs[0].meta.page_no, (std::vector<std::int32_t>{0, 1}));
  // Boxes on different pages have no common union, so the joined paragraph keeps two, unlike lines
  // spliced on one page, which end up with a single box.
  EXPECT_EQ(context.paragraphs[0].meta.bbox.size(), 2u);
}

TEST(MergeParagraph, CaptionsMoveNextToTheirBlockAndStrayBoxesStay) {
  std::vector<Paragraph> ps = {frag({72, 100, 400, 300}, "", 0, ParagraphType::Table),
                               frag({450, 100, 550, 110}, "Side note."),
                               frag({72, 310, 300, 322}, "Table 1. Values.", 0, ParagraphType::TableCaption),
                               frag({72, 400, 300, 410}, "Other page", 1),
                               frag({72, 420, 300, 430}, "Table 2. Elsewhere.", 1, ParagraphType::TableCaption)};
  // Calls the caption step by itself, without the rest of the stage. Caption 1 moves from behind
  // the side note to directly after its table, whose text is the empty first entry. Caption 2 has
  // no table on its own page and keeps its place; it must not be drawn to the table on page 0.
  auto placed = place_captions(ps);
  EXPECT_EQ(texts(placed),
            (std::vector<std::string>{"", "Table 1. Values.", "Side note.", "Other page", "Table 2. Elsewhere."}));

  PipelineContext context;
  context.paragraphs = {frag({72, -20, 300, -8}, "Above the page top"), frag({72, 100, 300, 112}, "Body")};
  ASSERT_TRUE(MergeParagraphStage().run(context));
  auto all = texts(context.paragraphs);
  // Searches for the words inside each paragraph, not for an equal string, so the test holds
  // whether the line above the page top stands alone or is joined to another, and wherever it
  // lands in the order.
  EXPECT_NE(std::find_if(all.begin(), all.end(),
                         [](const std::string& t) { return t.find("Above the page top") != std::string::npos; }),
            all.end());
}

}  // namespace

namespace {

TEST(MergeParagraph, HostilePagesStayBoundedAndLoseNoText) {
  PipelineContext context;
  // 20,000 one-word fragments on one page, boxes at the integer limits, NaN and zero sizes.
  for (int i = 0; i < 20'000; ++i) {
    // i / 40 is an integer division, giving 500 rows of 40 words. The last one, i = 19999, is in
    // column 39 of row 499, at x = 524 and y of about 758.6. Neighbours are 2 points apart across
    // and 0.4 down.
    const float x = static_cast<float>(56 + (i % 40) * 12), y = static_cast<float>(60 + (i / 40) * 1.4F);
    context.paragraphs.push_back(frag({x, y, x + 10, y + 1}, "w" + std::to_string(i)));
  }
  // A float can't hold 2147483647 and rounds it up to 2147483648, so the right and bottom edges
  // lie one beyond the largest 32-bit int, and a plain cast of them to that type would be
  // undefined.
  context.paragraphs.push_back(frag({-2147483648.0F, -2147483648.0F, 2147483647.0F, 2147483647.0F}, "huge"));
  // Ordered comparisons with NaN are false, so a sort that compares raw coordinates would lose its
  // strict weak ordering on this box. The NaN page width and zero page height do the same to sizes
  // taken relative to the page.
  auto nan_page = frag({std::nanf(""), 10, 20, std::nanf("")}, "nan box");
  nan_page.meta.page_width = std::nanf("");
  nan_page.meta.page_height = 0;
  context.paragraphs.push_back(nan_page);
  // Then one line on each of 5,000 pages, with an empty page group in between.
  for (int page = 2; page < 5'002; ++page)
    context.paragraphs.push_back(frag({72, 100, 300, 110}, "line " + std::to_string(page), page));
  // Counted before the stages run, because they replace the paragraphs. Each fragment here has
  // text, so the count is 20,000 + 2 + 5,000 = 25,002.
  std::size_t words = 0;
  for (const auto& p : context.paragraphs) words += p.get_raw_text().empty() ? 0 : 1;
  ASSERT_TRUE(MergeParagraphStage().run(context));
  ASSERT_TRUE(ReviseParaAttrStage().run(context));
  std::size_t kept = 0;
  // Merging lowers the number of paragraphs, so the spans are counted instead. The equality needs
  // one span per fragment from the builder and both stages to carry every span along.
  for (const auto& p : context.paragraphs) kept += p.spans.size();
  EXPECT_EQ(kept, words);
}

// Lines of running text set in a column from x0 to x1, one every 14 points from y.
std::vector<Paragraph> column_lines(float x0, float x1, float y, const std::vector<std::string>& lines,
                                    std::int32_t page = 0) {
  std::vector<Paragraph> out;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    // Only a closing line that ends in a full stop is set short, 100 points wide; other lines fill
    // the column, as a line broken in mid-sentence does. back() needs a non-empty string, so the
    // last line must not be empty.
    const bool last = k + 1 == lines.size() && lines[k].back() == '.';
    // rfind with position 0 tests for a prefix. The block opening with "Each" therefore starts 10
    // points in, at 82 in a column from 72, while a block opening with "QA" stays flush left like
    // a continuation.
    const float indent = k == 0 && lines[k].rfind("Each", 0) == 0 ? 10.0F : 0.0F;
    out.push_back(frag({x0 + indent, y + 14.0F * static_cast<float>(k), last ? x0 + 100 : x1,
                        y + 14.0F * static_cast<float>(k) + 10},
                       lines[k], page));
  }
  return out;
}

TEST(MergeParagraph, ParagraphsBrokenByAFigureOrAPageJoinWhateverTheyStartWith) {
  const std::vector<std::string> before = {"Each stage reads what the stage before it selected in the",
                                           "previous step and passes on what it keeps to the one after",
                                           "it, so that the second stage reads only what the first one",
                                           "selected from the"};
  // Opens with capitals, so a join that waits for a lower-case first letter would miss it. What
  // shows the run-on is the unfinished "selected from the" before it.
  const std::vector<std::string> after = {"QA datasets we collected for the questions of the first set",
                                          "and for the questions of the second set as the tables show",
                                          "in the end."};
  // All four pieces have the plain Text type, so the figure has to be told from the column text
  // without help from the types. The labels stand 20 points apart in one row, and the caption
  // starts 14 points below them.
  auto figure = [](float x, float y, std::int32_t page) {
    return std::vector<Paragraph>{frag({x + 30, y, x + 70, y + 10}, "Select", page),
                                  frag({x + 90, y, x + 130, y + 10}, "Read", page),
                                  frag({x + 150, y, x + 190, y + 10}, "Answer", page),
                                  frag({x + 20, y + 24, x + 200, y + 34}, "Figure 1: How a question is answered.", page)};
  };
  const std::string joined = "Each stage reads what the stage before it selected in the previous step and passes on "
                             "what it keeps to the one after it, so that the second stage reads only what the first "
                             "one selected from the QA datasets we collected for the questions of the first set and "
                             "for the questions of the second set as the tables show in the end.";
  // The joined paragraph comes first and the figure after it, although the second half of the
  // paragraph stands below the figure on the page.
  const std::vector<std::string> read = {joined, "Select Read Answer", "Figure 1: How a question is answered."};
  // Across a page, under a figure at the top of the next page.
  PipelineContext across;
  across.paragraphs = column_lines(72, 300, 600, before);
  for (auto& q : figure(72, 80, 1)) across.paragraphs.push_back(q);
  for (auto& q : column_lines(72, 300, 130, after, 1)) across.paragraphs.push_back(q);
  ASSERT_TRUE(MergeParagraphStage().run(across));
  EXPECT_EQ(texts(across.paragraphs), read);
  // Four lines come from page 0 and three from page 1, yet each page is listed once.
  EXPECT_EQ(across.paragraphs[0].meta.page_no, (std::vector<std::int32_t>{0, 1}));
  // Across the columns of one page, under a figure at the top of the right-hand one.
  PipelineContext columns;
  // Everything is on page 0 here, so the break shows only in the positions: the left column ends
  // at y = 152 and the text goes on at y = 150 in the right one, 16 points below the caption.
  columns.paragraphs = column_lines(72, 300, 100, before);
  for (auto& q : figure(320, 100, 0)) columns.paragraphs.push_back(q);
  for (auto& q : column_lines(320, 548, 150, after)) columns.paragraphs.push_back(q);
  ASSERT_TRUE(MergeParagraphStage().run(columns));
  EXPECT_EQ(texts(columns.paragraphs), read);
  // A sentence that ends the column is no run-on where paragraphs open without an indent.
  PipelineContext ended;
  auto closed = before;
  closed.back() = "selected from the pool of all passages, and stops here.";
  ended.paragraphs = column_lines(72, 300, 600, closed);
  // column_lines sets a line ending in a full stop short, here to x = 172. Widening it back to 300
  // leaves the full stop, not the line's length, to show that the paragraph is over. The span's
  // box is changed too, so that both boxes agree.
  ended.paragraphs.back().meta.bbox.front()[2] = 300;
  ended.paragraphs.back().spans.front().bbox->at(2) = 300;
  for (auto& q : column_lines(72, 300, 130, after, 1)) ended.paragraphs.push_back(q);
  ASSERT_TRUE(MergeParagraphStage().run(ended));
  EXPECT_EQ(ended.paragraphs.size(), 2u);
}

// A bullet drawn apart from its item's text, a tab further on, goes with the line it heads:
// the items read whole, each opening with its bullet, apart from the lead-in that goes on
// into them, whether a text font, a math font or a font of pictures (one mark drawn as two
// codes) draws the bullet.
TEST(MergeParagraph, ALoneBulletGoesWithTheLineItHeads) {
  struct Case {
    std::string font, mark;
  };
  for (const auto& [font, mark] : {Case{"SymbolMT", "•"}, Case{"CMSY10", "•"}, Case{"ABCDEF+ZapfDingbats", "hh"}}) {
    PipelineContext context;
    // The mark ends at x = 94.6 and the item's text starts at 108, so 13.4 points lie between
    // them, far more than a word space. The mark's box is also lower and shorter than the line's.
    auto bullet = [&](float y) {
      Paragraph p = frag({90, y + 1, 94.6F, y + 7.2F}, mark);
      // Sets the font on the span and on the paragraph, so that both name the same one. The span
      // must already hold a font name, since the assignment goes through a dereference.
      p.font_name = *p.spans.front().font_name = font;
      return p;
    };
    // The gap from the first item to the second is 5 points, the same as between the lines of one
    // item, so the bullet has to part them. The lead-in ends without a full stop and the items
    // open in lower case, so the wording alone would run them together.
    context.paragraphs = {
        frag({72, 158, 523, 165}, "An analysis of the dependence between the first differences of the two variables"),
        frag({72, 170, 114, 177}, "indicates"),
        bullet(188),
        frag({108, 188, 523, 195}, "higher correlation levels for countries which show higher risk levels"),
        frag({108, 200, 305, 207}, "such as Greece and Spain over the whole period;"),
        bullet(212),
        frag({108, 212, 523, 219}, "lower correlation levels for all countries considered in 2009 in comparison"),
        frag({108, 224, 276, 231}, "to the whole period levels;"),
        frag({72, 260, 523, 267},
             "The figures above suggest that they are indeed quite correlated in most of the cases.")};
    ASSERT_TRUE(MergeParagraphStage().run(context));
    // The mark is followed by one space whatever the distance on the page, and "hh" stays as it
    // was given, not turned into another character.
    EXPECT_EQ(
        texts(context.paragraphs),
        (std::vector<std::string>{
            "An analysis of the dependence between the first differences of the two variables indicates",
            mark + " higher correlation levels for countries which show higher risk levels such as Greece and Spain "
                   "over the whole period;",
            mark + " lower correlation levels for all countries considered in 2009 in comparison to the whole "
                   "period levels;",
            "The figures above suggest that they are indeed quite correlated in most of the cases."}))
        << font;
  }
}

// Pages that open with an item at the same place under their running head: the item's
// bullet, repeated there page after page, is the item's, not a running line, whether the
// item's text stands a space or a tab (half an inch) further on.
TEST(MergeParagraph, AnItemOpeningPageAfterPageKeepsItsBullet) {
  struct Case {
    std::string font, mark;
    lexavo::Box bullet;
    float text_left;
  };
  // The space between mark and text grows from case to case: 5.9, 9.8 and 30.9 points. The first
  // two share a text edge of 185.4, and the last has its mark at the left edge of the body text.
  const std::vector<Case> cases = {{"ABCDEF+Wingdings3", "hh", {171.2F, 97.5F, 179.5F, 102.1F}, 185.4F},
                                   {"SymbolMT", "•", {171.2F, 96, 175.6F, 102.1F}, 185.4F},
                                   {"SymbolMT", "•", {72.1F, 96.1F, 77.1F, 103.2F}, 108}};
  for (const auto& c : cases) {
    // One item for each page, indexed by the page number, so the list must be as long as the page
    // loop runs.
    const std::vector<std::string> items = {"loss of bicarbonate through the kidney or the gut;",
                                            "gain of an acid whose anion is not measured;",
                                            "loss of chloride through the gut and the kidney."};
    PipelineContext context;
    // The chapter head and the bullet repeat with the same text in the same box on all three
    // pages, and only the item beside the bullet changes. Repetition by itself would therefore
    // make the bullet look like a running line.
    for (std::int32_t page = 0; page < 3; ++page) {
      context.paragraphs.push_back(frag({150, 58, 275, 64}, "Chapter 5 Metabolism", page));
      Paragraph bullet = frag(c.bullet, c.mark, page);
      bullet.font_name = *bullet.spans.front().font_name = c.font;
      context.paragraphs.push_back(bullet);
      context.paragraphs.push_back(frag({c.text_left, 95.5F, 517, 102.1F}, items[page], page));
      context.paragraphs.push_back(
          frag({72, 300, 517, 307}, "The text of page " + std::to_string(page + 1) + " goes on here.", page));
    }
    ASSERT_TRUE(MergeParagraphStage().run(context));
    const auto read = texts(context.paragraphs);
    // Asks for a paragraph equal to mark, space and item, so a lost bullet fails, and so does an
    // item with the chapter head or the body text joined to it.
    for (const auto& item : items)
      EXPECT_NE(std::find(read.begin(), read.end(), c.mark + " " + item), read.end())
          << c.font << " at " << c.text_left << ": " << item << " in " << testing::PrintToString(read);
  }
}
}  // namespace
