// Paragraphs whose sentence runs on past their last line.
#include <gtest/gtest.h>

#include "fragments.hpp"
#include "lexavo/stages/block_splice.hpp"
#include "lexavo/stages/run_on.hpp"

namespace {

using namespace lexavo::stages;
using lexavo::pipeline::Paragraph;
using lexavo::pipeline::ParagraphType;
using test_fragments::fragment;

// Two full lines of one paragraph, the second ending as given.
Paragraph two_lines(const std::string& ending, float last_right = 540) {
  Paragraph p = fragment({72, 100, 540, 112}, "Les échantillons ont été prélevés dans chaque quartier de la");
  join_paragraphs(p, fragment({72, 114, last_right, 126}, "ville par les deux équipes du laboratoire " + ending),
                  JoinedBoxes::United, false);
  return p;
}

// What follows a paragraph of two lines ending as given (on the next page, or under it),
// and which of it continues the paragraph, on a page that indents its paragraphs.
struct ContinuationCase {
  std::string name;
  std::string ending;
  std::vector<Paragraph> after;
  std::optional<std::size_t> continuation;
};

void expect_continuations(const std::vector<ContinuationCase>& cases) {
  for (const auto& c : cases)
    EXPECT_EQ(continuation_of(two_lines(c.ending), c.after, 0, {}, true), c.continuation) << c.name;
}

TEST(RunOn, ASentenceRunsOnPastAFullLastLineWithoutClosingPunctuation) {
  struct Case {
    std::string ending;
    float last_right;
    bool runs_on;
  } cases[] = {
      {"pendant", 540, true},            // mid-sentence
      {"de la ville.", 540, false},      // a full stop
      {"« la ville »", 540, true},       // a quotation inside the sentence
      {"de « la ville. »", 540, false},  // a full stop inside French quotes, set off by a space
      {"de la ville: ", 540, false},     // a colon
      {"pendant", 400, false},           // a short last line ends the paragraph
  };
  for (const auto& c : cases) EXPECT_EQ(runs_on(two_lines(c.ending, c.last_right)), c.runs_on) << c.ending;
  // One line shows no edge to reach.
  EXPECT_FALSE(runs_on(fragment({72, 100, 540, 112}, "Les échantillons ont été prélevés dans chaque quartier de la")));
  // A last line kept as a part of its own (the layout cut it from the lines above it) is
  // measured against the part right above it in its column, not against another column.
  for (const auto& [left, goes_on] : {std::pair{72.0F, true}, std::pair{300.0F, false}}) {
    Paragraph p = two_lines("dans");
    join_paragraphs(p, fragment({left, 128, left + 470, 140}, "la semaine qui a suivi les premières pluies de"),
                    JoinedBoxes::Apart, false);
    EXPECT_EQ(runs_on(p), goes_on) << left;
  }
}

// A paragraph that opens with a table's or figure's name runs on as any other; a caption,
// its label set apart or bold, never does.
TEST(RunOn, ACaptionIsToldByHowItsLabelIsSet) {
  auto opening = [](const std::string& first_words, bool bold_label = false) {
    Paragraph p = fragment({72, 100, 540, 112}, first_words + " lists the documents of each corpus by the");
    if (bold_label) p.spans.front().bold = true;
    join_paragraphs(p, fragment({72, 114, 540, 126}, "decade of their dates and the letters in the order of"),
                    JoinedBoxes::United, false);
    return p;
  };
  EXPECT_TRUE(runs_on(opening("Table 1")));
  EXPECT_TRUE(runs_on(opening("Figure 12 also")));
  EXPECT_TRUE(runs_on(opening("Table 2.1")));  // numbered within its chapter
  EXPECT_FALSE(runs_on(opening("Table 1:")));
  EXPECT_FALSE(runs_on(opening("Table 2.1:")));
  EXPECT_FALSE(runs_on(opening("Fig. 3.")));
  EXPECT_FALSE(runs_on(opening("TABLE II —")));
  EXPECT_FALSE(runs_on(opening("TABLE 2.2")));  // a label in capitals
  EXPECT_FALSE(runs_on(opening("Table 1", true)));
}

// The search for the rest of a sentence that runs on at a column's foot passes a float at
// the top of the next column (a bold table head row over its cells, a bold caption) and
// stops at a bold heading over running text.
TEST(RunOn, TheContinuationIsSoughtPastFloatsAndNotPastHeadings) {
  auto bold = [](lexavo::Box box, const std::string& text) {
    Paragraph p = fragment(box, text);
    p.bold = true;
    return p;
  };
  const Paragraph rest = fragment({320, 300, 540, 312}, "dates, and the oldest ones first, as every annotator did.");
  struct Case {
    std::string name;
    std::vector<Paragraph> next_column;
    std::optional<std::size_t> continuation;
  };
  const std::vector<Case> cases = {
      {"a bold head row over cells",
       {bold({330, 100, 530, 112}, "Corpus Documents Share"), fragment({330, 114, 530, 126}, "Books 1200 0.31"),
        fragment({330, 128, 530, 140}, "Letters 1700 0.45"), rest},
       3},
      {"a bold caption",
       {fragment({330, 100, 530, 112}, "Sort Read Mark"), bold({330, 150, 530, 162}, "Figure 1: The steps."), rest},
       2},
      {"a bold heading over text", {bold({320, 100, 540, 112}, "Related Work"), rest}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(continuation_of(two_lines("pendant"), c.next_column, 0, {}), c.continuation)
      << c.name;
}

// A table on the next page is passed, not taken for the rest of the paragraph: its head
// row, whose cells stand apart, after a paragraph that ended its sentence on a full line
// of a page that indents its paragraphs; a row of one line that ends on a figure, and a
// head row of words over rows of figures, before the rest of a sentence that runs on.
TEST(RunOn, TheRowsOfATableOnTheNextPageContinueNoParagraph) {
  auto row = [](float y, const std::string& name, const std::string& value) {
    Paragraph p = fragment({72, y, 230, y + 12}, name, 1);
    join_paragraphs(p, fragment({300, y, 540, y + 12}, value, 1), JoinedBoxes::United, false);
    return p;
  };
  const Paragraph rest = fragment({72, 300, 540, 312}, "dates, and the oldest ones first, as every annotator did.", 1);
  const std::vector<ContinuationCase> cases = {
      {"a head row of cells after a sentence's end",
       "de la ville.",
       {row(100, "Population (millions)", "Area (km2) Capital Official Language"), row(114, "Lyon", "0.52 47.9"),
        row(128, "Nantes", "0.32 65.2")},
       std::nullopt},
      {"a row of one line that ends on a figure",
       "pendant",
       {fragment({72, 100, 540, 112}, "Single reader trained on news (Lee et al., 2019) 39.2", 1),
        fragment({72, 114, 540, 126}, "Joint reader and retriever (Wu et al., 2021) 44.8", 1), rest},
       2},
      {"a head row of words over rows of figures, before the rest of the sentence",
       "pendant",
       {fragment({150, 100, 460, 112}, "Variable Initial Value Value at the End", 1), row(114, "Rainfall", "0.012 3.456"),
        row(128, "Runoff", "0.312 1.416"), rest},
       3},
      {"a line of a sentence over rows of cells",
       "pendant",
       {fragment({72, 100, 540, 112}, "dates, and the oldest ones first, as every annotator did", 1),
        row(114, "Rainfall", "0.012 3.456")},
       0},
      {"the rest of the sentence", "pendant", {rest}, 0},
  };
  expect_continuations(cases);
}

// A page of floats whose figure's graphic draws strips of words in the body's size turned
// on their side: they are passed, and the rest of the sentence comes after them.
TEST(RunOn, TextTurnedOnItsSideContinuesNoUprightParagraph) {
  auto turned = [](lexavo::Box box, float rotation) {
    Paragraph p = fragment(box, "SAMPLE VECTOR GRAPHIC SAMPLE VECTOR GRAPHIC SAMPLE VECTOR GRAPHIC", 1);
    p.spans.front().rotation = rotation;
    p.rotation = rotation;
    return p;
  };
  const Paragraph rest = fragment({72, 300, 540, 312}, "dates, and the oldest ones first, as every annotator did.", 1);
  const std::vector<ContinuationCase> cases = {
      {"a strip turned upwards", "pendant", {turned({120, 100, 132, 560}, 90), rest}, 1},
      {"a strip upside down", "pendant", {turned({120, 100, 440, 112}, 180), rest}, 1},
      {"a strip turned downwards", "pendant", {turned({430, 100, 442, 560}, 270), rest}, 1},
      {"upright words of the figure", "pendant", {fragment({120, 100, 440, 112}, "dates, and the oldest ones first", 1)}, 0},
  };
  expect_continuations(cases);
}

// What comes after the next paragraph of the same column goes on with that one, if with
// any, never with the paragraph above it: a statement set in formulas right under a
// paragraph that ends on a full line, a paragraph of one line set in right under one
// that stops mid-sentence, and a numbered display formula the open sentence leads into,
// end the search.
TEST(RunOn, AContinuationGoesOnlyWithTheLastParagraphBeforeIt) {
  const Paragraph statement =
      fragment({72, 130, 540, 142}, "If s1 \u2286 s2 \u2286 s3 and r \u2208 R then hr \u2264 pr \u2264 qr for every ranking");
  const Paragraph one_liner = fragment({88, 150, 312, 162}, "These two properties extend trivially to summaries.");
  const std::vector<ContinuationCase> cases = {
      {"a statement in formulas right under a full last line", "de la ville.", {statement, one_liner},
       std::nullopt},
      {"a paragraph of one line set in right under an open sentence", "pendant",
       {fragment({88, 128, 540, 140}, "Each season was read twice, once by each of the")}, std::nullopt},
      {"a line right under an open sentence, flush with it", "pendant",
       {fragment({72, 128, 540, 140}, "la semaine qui a suivi les premières pluies de la saison.")}, 0},
      {"a numbered display formula right under an open sentence", "pendant",
       {fragment({160, 132, 540, 150}, "q = \u2212 \u00e4a \u0227 2 (12)"),
        fragment({72, 156, 540, 168}, "la semaine qui a suivi les premières pluies de la saison.")},
       std::nullopt},
  };
  expect_continuations(cases);
  // At a page's foot the statement, not the paragraph over it, ends the page's text.
  std::vector<Paragraph> page = {two_lines("pendant"), statement};
  EXPECT_EQ(last_running_text(page, {}), std::nullopt);
  page.pop_back();
  EXPECT_EQ(last_running_text(page, {}), std::optional<std::size_t>(0));
}

// On its own page, a sentence runs on past no text in the body's size that ends a sentence
// of its own (a paragraph in a script written without spaces, which counts no words of
// running text): the text went on there, and what follows it (a listing's line) is no
// continuation of the paragraph before.
TEST(RunOn, ASentenceRunsOnPastNoTextThatEndsASentenceOfItsOwn) {
  const Paragraph rest = fragment({72, 200, 540, 212}, "and the rest of the lines run on to the end of the column");
  const std::vector<ContinuationCase> cases = {
      {"a sentence ended between",
       "pendant",
       {fragment({72, 140, 540, 152}, "\u8fd9\u662f\u4e00\u4e2a\u4f8b\u5b50\u3002"), rest},
       std::nullopt},
      {"a caption between",
       "pendant",
       {fragment({150, 140, 460, 152}, "Figure 2: The steps."), rest},
       1},
  };
  for (const auto& c : cases) EXPECT_EQ(continuation_of(two_lines(c.ending), c.after, 0, {}), c.continuation) << c.name;
}

// On the next page the sentence runs on into the first text of its column only: a
// sentence that ends there, flush with the rest, opened the page's text and the rest goes
// on with it; a table's cell or a listing's line set elsewhere that ends with a full stop
// is a float's, passed.
TEST(RunOn, OnTheNextPageASentenceRunsOnOnlyIntoTheFirstTextOfItsColumn) {
  const Paragraph rest = fragment({72, 200, 540, 212}, "and the rest of the lines run on to the end of the column", 1);
  const std::vector<ContinuationCase> cases = {
      {"a sentence that opens the column",
       "pendant",
       {fragment({72, 140, 400, 152}, "\u8fd9\u662f\u4e00\u4e2a\u4f8b\u5b50\u3002", 1), rest},
       std::nullopt},
      {"a table's cell", "pendant", {fragment({382, 100, 416, 112}, "Translit.", 1), rest}, 1},
      {"a listing's line", "pendant", {fragment({150, 100, 332, 112}, "% Thomas Esser, 1998. public domain.", 1), rest},
       1},
  };
  expect_continuations(cases);
}

// A table read column by column (its short names, then the descriptions beside them) is no
// running text: its last row, open as it ends, runs on past its caption and a label into
// no paragraph; a paragraph whose lines stand beside notes set smaller in the margin, read
// before them, still runs on.
TEST(RunOn, ATableReadByColumnsRunsOnIntoNoParagraph) {
  auto read_by_columns = [](float size_of_left) {
    const std::vector<std::string> left = {"group", "dialout", "audio", "staff"};
    const std::vector<std::string> right = {"description of the files", "full and direct access to the serial ports",
                                            "the sound devices of the machine",
                                            "some directories for junior administrative work under the local tree"};
    Paragraph p = fragment({68, 100, 110, 107}, left[0], 0, ParagraphType::Text, size_of_left);
    for (std::size_t k = 1; k < left.size(); ++k)
      join_paragraphs(
          p, fragment({68, 100 + 12.0F * k, 110, 107 + 12.0F * k}, left[k], 0, ParagraphType::Text, size_of_left),
          JoinedBoxes::United, false);
    for (std::size_t k = 0; k < right.size(); ++k)
      join_paragraphs(
          p, fragment({176, 100 + 12.0F * k, k + 1 == right.size() ? 482.0F : 400.0F, 107 + 12.0F * k}, right[k]),
          JoinedBoxes::United, false);
    return p;
  };
  const std::vector<Paragraph> after = {
      fragment({183, 170, 441, 177}, "Table 1.7: List of groups for file access"), fragment({65, 210, 80, 217}, "Tip"),
      fragment({65, 222, 564, 229}, "You need to belong to the dialout group to reconfigure the modem.")};
  for (const auto& [size, continuation] :
       {std::pair{10.0F, std::optional<std::size_t>()}, std::pair{8.5F, std::optional<std::size_t>(2)}})
    EXPECT_EQ(continuation_of(read_by_columns(size), after, 0, {}), continuation) << size;
}

}  // namespace
