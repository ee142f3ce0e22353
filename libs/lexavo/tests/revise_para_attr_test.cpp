// The attribute revision passes on small paragraph records.
#include <gtest/gtest.h>

#include "fragments.hpp"
#include "lexavo/stages/block_splice.hpp"
#include "lexavo/stages/revise_para_attr.hpp"

namespace {

using namespace lexavo::stages;
using lexavo::pipeline::Paragraph;
using lexavo::pipeline::ParagraphType;
using test_fragments::fragment;

TEST(ReviseParaAttr, Footnotes) {
  std::vector<std::vector<Paragraph>> pages = {
      {fragment({72, 100, 540, 112}, "Body"), fragment({72, 700, 200, 710}, "\u2217Corresponding author"),
       fragment({210, 700, 400, 710}, "on the same line"), fragment({72, 720, 400, 730}, "a new line")}};
  mark_footnotes(pages);
  EXPECT_EQ(pages[0][1].paragraph_type, ParagraphType::Footnote);
  EXPECT_EQ(pages[0][2].paragraph_type, ParagraphType::Footnote);
  EXPECT_EQ(pages[0][3].paragraph_type, ParagraphType::Text);
}

TEST(ReviseParaAttr, FootnotesNumberedOnlyWithAFootnotesShape) {
  // Running text in 10 pt; in the bottom fifth a paragraph of the body that opens with a
  // number, and footnotes in 8 pt or under a rule.
  const std::string running(120, 'x');
  auto small = fragment({72, 730, 540, 738}, "2Two annotators checked every label.", 0, ParagraphType::Text, 8);
  std::vector<std::vector<Paragraph>> pages = {
      {fragment({72, 100, 540, 160}, running), fragment({72, 650, 540, 700}, running),
       fragment({72, 705, 540, 725}, "100k questions were asked in the second round " + running), small,
       fragment({72, 745, 540, 746}, "", 0, ParagraphType::Path),
       fragment({72, 750, 540, 760}, "3The logs cover six weeks.")}};
  mark_footnotes(pages);
  EXPECT_EQ(pages[0][2].paragraph_type, ParagraphType::Text);
  EXPECT_EQ(pages[0][3].paragraph_type, ParagraphType::Footnote);
  EXPECT_EQ(pages[0][5].paragraph_type, ParagraphType::Footnote);
}

TEST(ReviseParaAttr, ShortLinesAmongShortLinesAreNoTitlesUnlessAHeadingClosesThem) {
  const std::string running(120, 'x');
  auto bold = [](Paragraph q) {
    q.spans[0].bold = true;
    return q;
  };
  // Authors over a bold "Abstract"; a table whose rows open with a bold name.
  std::vector<Paragraph> ps = {fragment({200, 60, 400, 70}, "Pehong Chen"),
                               fragment({200, 74, 400, 84}, "Computer Science Division"),
                               fragment({200, 88, 400, 98}, "University of California"),
                               bold(fragment({280, 110, 320, 120}, "Abstract")),
                               fragment({72, 130, 540, 170}, running),
                               bold(fragment({72, 200, 120, 210}, "English")),
                               fragment({150, 200, 200, 210}, "en-us"),
                               bold(fragment({72, 214, 120, 224}, "Afrikaans")),
                               fragment({150, 214, 200, 224}, "af"),
                               fragment({72, 240, 540, 280}, running)};
  mark_titles(ps);
  std::vector<std::string> titles;
  for (const auto& q : ps)
    if (q.paragraph_type == ParagraphType::Title) titles.push_back(q.get_raw_text());
  EXPECT_EQ(titles, std::vector<std::string>{"Abstract"});
}

TEST(ReviseParaAttr, CaptionsAndTheirTexts) {
  std::vector<std::vector<Paragraph>> pages = {
      {fragment({72, 100, 300, 300}, "", 0, ParagraphType::Image), fragment({72, 310, 300, 320}, "Figure 3 Results")},
      {fragment({72, 100, 300, 110}, "Table 2 Data", 1), fragment({72, 120, 300, 300}, "", 1, ParagraphType::Table)},
      {fragment({72, 100, 300, 300}, "", 2, ParagraphType::Image)},
  };
  mark_captions(pages);
  EXPECT_EQ(pages[0][1].paragraph_type, ParagraphType::ImageCaption);
  EXPECT_EQ(pages[0][0].caption_text, "Figure 3 Results");
  EXPECT_EQ(pages[1][0].paragraph_type, ParagraphType::TableCaption);
  EXPECT_EQ(pages[1][1].caption_text, "Table 2 Data");
  EXPECT_FALSE(pages[2][0].caption_text);
}

TEST(ReviseParaAttr, TitlesMarginsAndAlignment) {
  auto bold = fragment({72, 100, 200, 110}, "Introduction");
  bold.spans[0].bold = true;
  auto big = fragment({72, 100, 200, 110}, "Introduction", 0, ParagraphType::Text, 14);
  big.spans[0].bold = true;
  auto cjk = fragment({72, 100, 200, 110}, "研究方法");
  cjk.spans[0].bold = true;
  auto long_text = fragment({72, 100, 200, 110}, "one two three four five six seven eight nine");
  long_text.spans[0].bold = true;
  std::vector<Paragraph> ps = {bold, big, cjk, long_text};
  mark_titles(ps);
  EXPECT_EQ(ps[0].paragraph_type, ParagraphType::Title);
  EXPECT_EQ(ps[1].paragraph_type, ParagraphType::Text);
  EXPECT_EQ(ps[2].paragraph_type, ParagraphType::Text);
  EXPECT_EQ(ps[3].paragraph_type, ParagraphType::Text);

  // Bold labels inside a figure, above its caption, and the short cells under a table's
  // caption are no headings; a numbered heading right after a caption still is.
  std::vector<Paragraph> figure;
  figure.push_back(fragment({72, 100, 540, 110}, "The body text before the figure runs on over a whole line here."));
  for (const char* label : {"Fetcher", "Parser", "Indexer"}) {
    figure.push_back(fragment({200, 130, 260, 140}, label));
    figure.back().spans[0].bold = true;
  }
  figure.push_back(fragment({72, 160, 300, 170}, "Figure 1: The stages a page passes through."));
  figure.push_back(fragment({72, 180, 200, 190}, "Recall"));
  figure.back().spans[0].bold = true;
  figure.push_back(fragment({72, 200, 200, 210}, "3 Indexing"));
  figure.back().serial_number = "3";
  figure.push_back(fragment({72, 220, 540, 230}, "The body text after the figure runs on over a whole line here."));
  figure.push_back(fragment({72, 240, 200, 250}, "Related Work"));
  figure.back().spans[0].bold = true;
  figure.push_back(fragment({72, 260, 540, 270}, "And the last body text after the heading runs on over a line."));
  mark_titles(figure);
  std::vector<ParagraphType> types;
  for (const auto& q : figure) types.push_back(q.paragraph_type);
  using T = ParagraphType;
  EXPECT_EQ(types, (std::vector<T>{T::Text, T::Text, T::Text, T::Text, T::Text, T::Text, T::Title, T::Text, T::Title,
                                   T::Text}));

  std::vector<Paragraph> runs = {fragment({80, 90, 500, 100}, "a"), fragment({72, 190, 520, 200}, "b"),
                                 fragment({90, 290, 510, 300}, "c"), fragment({60, 70, 560, 80}, "d", 1)};
  assign_margins(runs);
  EXPECT_EQ(runs[0].left_margin, 72.0F);
  EXPECT_EQ(runs[2].right_margin, 612.0F - 520.0F);
  EXPECT_EQ(runs[3].left_margin, 60.0F);

  auto title = fragment({200, 50, 400, 70}, "Title");
  title.meta.page_width = 600;
  auto wordy = fragment({200, 50, 400, 70}, std::string(30, 'x'));
  wordy.meta.page_width = 600;
  std::vector<Paragraph> first = {title}, second = {wordy};
  assign_alignment(first);
  assign_alignment(second);
  EXPECT_EQ(first[0].alignment, "center");
  EXPECT_EQ(second[0].alignment, "left");

  auto stopper = fragment({0, 0, 10, 10}, "x");
  stopper.meta.page_width = 0;
  stopper.alignment = "kept";
  std::vector<Paragraph> stopped = {stopper, fragment({200, 50, 400, 70}, "Later")};
  stopped[1].alignment = "kept too";
  assign_margins(stopped);
  assign_alignment(stopped);
  EXPECT_EQ(stopped[0].alignment, "kept");
  EXPECT_EQ(stopped[1].alignment, "kept too");
  EXPECT_FALSE(stopped[1].left_margin);
}

TEST(ReviseParaAttr, HeadingsInAHeadingFontAndNoTitlesWithoutWords) {
  // Running text in 10 pt in a column from 72 to 300, with short lines between its paragraphs.
  const std::string running(120, 'x');
  struct Case {
    std::string text;
    float size;
    lexavo::Box box;
    std::optional<std::string> serial;
    bool title;
  } cases[] = {
      {"References", 14, {72, 0, 150, 12}, std::nullopt, true},
      {"A Distant Supervision", 14, {72, 0, 200, 12}, std::nullopt, true},
      {"REFERENCES", 10, {156, 0, 216, 10}, std::nullopt, true},  // small capitals centred in the column
      {"(1)", 10, {280, 0, 300, 10}, "1", false},                         // an equation's number
      {"17\u201332.", 10, {83, 0, 120, 10}, "17", false},                  // a reference's pages
      {"3 Results", 10, {72, 0, 140, 10}, "3", true},
      {"1.35 0.31 South", 10, {72, 0, 160, 10}, "1.35", false},  // a table's row
      {"Acknowledgements", 12, {72, 0, 180, 12}, std::nullopt, true},
      {"3 Experiments on Open-Domain Question Answering with Dense Retrieval", 14, {72, 0, 300, 14}, "3", true},
      {"V. \uFFFD-iDP for Numerical Queries", 10, {72, 0, 230, 10}, "V", true},  // a glyph without text
      // Long headings without a number: in title case, ending no sentence, opening with a word.
      {"Analysis of Access to Shared Systems or Networks at the Direction of Users", 14, {72, 0, 300, 30},
       std::nullopt, true},
      {"For example, to set the list named foo, we can write", 14, {72, 0, 300, 30}, std::nullopt, false},
      {"Findings on the Retention of Records and the Rights of the Persons They Describe:", 14, {72, 0, 300, 30},
       std::nullopt, false},
      {"\u2022 Findings on the Retention of Records and the Rights of Persons", 14, {72, 0, 300, 30}, std::nullopt,
       false},
      {"Findings on the Retention of Records Are Not Final at Present!", 14, {72, 0, 300, 30}, std::nullopt, false},
      {"Glue 18, 21, 72, 127, 131 Glyph 18, 21, 69, 70", 14, {72, 0, 300, 30}, std::nullopt, false},  // an index
      // Small capitals of the body's size centred in the column, over two lines.
      {"II. REVIEW OF THE REPORTING DUTIES OF AGENCIES THAT HOLD RECORDS", 10, {80, 0, 292, 22}, "II", true},
      {"REVIEW OF THE REPORTING DUTIES OF AGENCIES THAT HOLD RECORDS", 10, {80, 0, 292, 22}, std::nullopt, true},
      {"REVIEW OF THE REPORTING DUTIES OF AGENCIES THAT HOLD RECORDS", 10, {72, 0, 280, 22}, std::nullopt, false},
  };
  std::vector<Paragraph> ps;
  float y = 100;
  for (const auto& c : cases) {
    ps.push_back(fragment({72, y, 300, y + 40}, running));
    auto q = fragment({c.box[0], y + 50, c.box[2], y + 50 + c.box[3]}, c.text, 0, ParagraphType::Text, c.size);
    q.serial_number = c.serial;
    ps.push_back(q);
    y += 80;
  }
  mark_titles(ps);
  for (std::size_t k = 0; k < std::size(cases); ++k)
    EXPECT_EQ(ps[2 * k + 1].paragraph_type == ParagraphType::Title, cases[k].title) << cases[k].text;
}

// The lines of a table are no titles: a bold head row over cells of numbers, a row whose
// number stands apart from its words, numbered rows among short lines, the last row right
// over the caption; a numbered heading set off under a contents list is one.
TEST(ReviseParaAttr, RowsOfTablesAreNoTitles) {
  const std::string running(120, 'x');
  auto bold = [](Paragraph q) {
    q.spans[0].bold = true;
    return q;
  };
  auto cells = [](float y, const std::string& first, const std::string& second) {
    Paragraph q = fragment({72, y, 90, y + 10}, first);
    join_paragraphs(q, fragment({200, y, 400, y + 10}, second), JoinedBoxes::United, false);
    return q;
  };
  auto numbered = [](Paragraph q, const std::string& serial) {
    q.serial_number = serial;
    return q;
  };
  struct Case {
    std::string name;
    std::vector<Paragraph> lines;  // between two paragraphs of running text
    std::vector<std::string> titles;
  };
  const std::vector<Case> cases = {
      {"a bold head row over numbers",
       {bold(fragment({72, 200, 140, 210}, "Model Score")), fragment({300, 214, 330, 224}, "31.0")},
       {}},
      {"a number apart from its words", {numbered(cells(200, "2", "Intermediate value between 1 and 3"), "2")}, {}},
      {"numbered rows among short lines",
       {numbered(fragment({72, 200, 200, 210}, "21 Open Source"), "21"),
        numbered(fragment({72, 212, 200, 222}, "22 Operability"), "22"),
        numbered(fragment({72, 224, 200, 234}, "23 Usability by target user"), "23")},
       {}},
      {"the last row over its caption",
       {numbered(fragment({72, 200, 200, 210}, "37 Eight to eight Cornish"), "37"),
        fragment({150, 214, 400, 224}, "Table 1: The reading rooms of every region.")},
       {}},
      {"a heading under a contents list",
       {numbered(cells(200, "1. Introduction", "2"), "1"), numbered(cells(212, "2. Method", "4"), "2"),
        numbered(cells(224, "3. Results", "7"), "3"), numbered(fragment({72, 250, 160, 260}, "1. Introduction"), "1")},
       {"1. Introduction"}},
      {"a heading over a listing",
       {numbered(fragment({72, 200, 200, 210}, "5.1 Auxiliary Macros"), "5.1"),
        fragment({72, 214, 300, 224}, "The macro prints a warning on the terminal:"),
        fragment({72, 228, 300, 238}, "320: \\def\\warning#1{#1}")},
       {"5.1 Auxiliary Macros"}},
      {"a heading with its number under its words",
       {fragment({102, 200, 157, 207}, "File Types", 0, ParagraphType::Text, 12), fragment({77, 206, 92, 212}, "2.1"),
        fragment({72, 220, 540, 250}, "The tool makes documentation of programs in the language of C.")},
       {"File Types"}},
  };
  for (const auto& c : cases) {
    std::vector<Paragraph> ps = {fragment({72, 100, 540, 190}, running)};
    ps.insert(ps.end(), c.lines.begin(), c.lines.end());
    ps.push_back(fragment({72, 300, 540, 390}, running));
    mark_titles(ps);
    std::vector<std::string> titles;
    for (const auto& q : ps)
      if (q.paragraph_type == ParagraphType::Title) titles.push_back(q.get_raw_text());
    EXPECT_EQ(titles, c.titles) << c.name;
  }
}

// Each rule that types a title, and each bar, on one line between two paragraphs of
// running text in 10 pt (a line beside it, where given, stands level with it).
TEST(ReviseParaAttr, EachTitleRuleTypesItsLines) {
  const std::string running(120, 'x');
  auto line = [](const std::string& text, float size = 10, bool bold = false, float right = 240) {
    auto q = fragment({72, 200, right, 200 + size}, text, 0, ParagraphType::Text, size);
    q.spans[0].bold = bold;
    return q;
  };
  auto numbered = [](Paragraph q, const std::string& serial) {
    q.serial_number = serial;
    return q;
  };
  auto upright = [](Paragraph q) {
    q.spans[0].rotation = 90;
    return q;
  };
  auto in_math = [](Paragraph q) {
    q.spans[0].font_name = "ABCDEF+CMMI12";
    return q;
  };
  auto pieces = [](Paragraph q, const Paragraph& more) {
    join_paragraphs(q, more, JoinedBoxes::United, false);
    return q;
  };
  auto labelled = [&](const std::string& label, const std::string& text) {
    return pieces(line(label, 10, true), fragment({72, 212, 240, 222}, text));
  };
  using R = TitleRule;
  struct Case {
    std::string name;
    Paragraph line;
    std::optional<Paragraph> level;
    std::optional<R> rule;
  };
  const std::vector<Case> cases = {
      {"a number and words", numbered(line("3 Results"), "3"), std::nullopt, R::NumberedHeading},
      {"a number before more numbers", numbered(line("1.35 0.31 South"), "1.35"), std::nullopt, std::nullopt},
      {"a numbered sentence: a list's entry", numbered(line("3. Reboot system."), "3"), std::nullopt, std::nullopt},
      {"a bold short line", line("Introduction", 10, true), std::nullopt, R::StyledShortLine},
      {"a bold label that leads into what follows", line("Parameters:", 10, true), std::nullopt, std::nullopt},
      {"a bold label over the line it introduces", labelled("Returns:", "a boolean value"), std::nullopt,
       std::nullopt},
      {"a bold numbered heading that ends with a colon", line("A.3.1. Example 1:", 10, true), std::nullopt,
       R::StyledShortLine},
      {"a label in a larger font", line("References:", 14), std::nullopt, R::HeadingFontLine},
      {"a short line larger than both neighbours", line("Overview", 11), std::nullopt, R::StyledShortLine},
      {"a synopsis larger than both neighbours only in its name's font",
       pieces(line("\u25B6"), fragment({90, 200, 240, 211}, "\\pdflastobj (read-only integer)", 0,
                                        ParagraphType::Text, 12)),
       std::nullopt, std::nullopt},
      {"a short line in a larger font", line("References", 14), std::nullopt, R::HeadingFontLine},
      {"a long line wholly in a larger font, in title case",
       line("Analysis of Access to Shared Systems or Networks at the Direction of Users", 14, false, 300),
       std::nullopt, R::LongHeading},
      {"a long line in a larger font that ends a clause",
       line("Findings on the Retention of Records and the Rights of the Persons They Describe:", 14, false, 300),
       std::nullopt, std::nullopt},
      {"a short line of the body's font", line("Overview"), std::nullopt, std::nullopt},
      {"no word", numbered(line("(1)", 14), "1"), std::nullopt, std::nullopt},
      {"a reference's mark", line("[3]. Brin and Page", 10, true), std::nullopt, std::nullopt},
      {"read as a caption", line("Figure 1: Results", 14), std::nullopt, std::nullopt},
      {"Chinese", line("\u7814\u7a76\u65b9\u6cd5", 10, true), std::nullopt, std::nullopt},
      {"set upright", upright(line("References", 14)), std::nullopt, std::nullopt},
      {"a fraction's numerator, its letters in a math font", in_math(numbered(line("4 E ′R"), "4")), std::nullopt,
       std::nullopt},
      {"a heading whose piece takes the math font of its first symbol",
       in_math(numbered(line("5.2 ε-TEX features"), "5.2")), std::nullopt, R::NumberedHeading},
      {"level with another short line of its size", line("References", 14),
       fragment({400, 200, 500, 214}, "Appendix", 0, ParagraphType::Text, 14), std::nullopt},
      {"bold, level with another short line", line("References", 14, true),
       fragment({400, 200, 500, 214}, "Appendix", 0, ParagraphType::Text, 14), R::HeadingFontLine},
  };
  for (const auto& c : cases) {
    std::vector<Paragraph> ps = {fragment({72, 100, 540, 190}, running), c.line};
    if (c.level) ps.push_back(*c.level);
    ps.push_back(fragment({72, 300, 540, 390}, running));
    EXPECT_EQ(mark_titles(ps)[1], c.rule) << c.name;
    EXPECT_EQ(ps[1].paragraph_type == ParagraphType::Title, c.rule.has_value()) << c.name;
  }
}

// A line of the body's size between a listing set smaller and a paragraph that opens in
// the body's size and takes in more of the listing is larger than the text after it only
// on that paragraph's average: no heading.
TEST(ReviseParaAttr, ALineIsLargerThanAParagraphThatTakesInASmallerListingOnlyOnAverage) {
  auto listing = [](float y, const std::string& text) {
    return fragment({90, y, 300, y + 8}, text, 0, ParagraphType::Text, 8);
  };
  Paragraph after = fragment({72, 240, 540, 251}, "Example: You want justified headings too. Put this in the preamble:",
                             0, ParagraphType::Text, 11);
  for (const float y : {255.0F, 265.0F, 275.0F})
    join_paragraphs(after, listing(y, "\\renewcommand*{\\raggedsection}{}"), JoinedBoxes::United, false);
  std::vector<Paragraph> ps = {fragment({72, 100, 540, 190}, std::string(120, 'x'), 0, ParagraphType::Text, 11),
                               listing(196, "\\let\\raggedsection\\raggedright"),
                               fragment({72, 210, 400, 221}, "You can redefine this command.", 0, ParagraphType::Text, 11),
                               after};
  EXPECT_EQ(mark_titles(ps)[2], std::nullopt);
}

// A bold line set well under the body's size is no heading beside a chart's ticks (a
// figure's label, an axis's name over the caption) nor over no sentences starting under it
// (a table's head row over its cells or beside them); over sentences it is one, also where
// its own next line comes between (the scan of a note whose text reads larger than its
// heading).
TEST(ReviseParaAttr, SmallLinesHeadOnlySentences) {
  const std::string running(120, 'x');
  const std::string ticks = "0 2 4 6 8 10 12 14 16 18";
  const std::string supported = "This work was supported by a grant of the university to the authors.";
  struct Case {
    std::string before;
    float before_size;
    std::vector<std::string> lines;  // bold, in the line's size
    float size;
    std::string after;
    float after_size;
    bool title;
    float after_top = 230;  // where the text after it starts (the line's top is 200)
  } cases[] = {
      {running, 10, {"QW"}, 6, "0.8 0.6 0.4 0.2 2.5 2.0 1.5 1.0 0.5 0.0 (a) 1/3 2/5 3/7", 6, false},
      {ticks, 6, {"Magnetic field B (T)"}, 8,
       "Figure. 1: (a) The resistance as a function of the magnetic field at 300 mK.", 10, false},
      {running, 10, {"KEY"}, 8, "name string the name of the font", 8, false},
      {running, 10, {"KEY"}, 8, "EXPLANATION banner the banner on the terminal, set when the run starts.", 8, false,
       200},  // the row's other cells, level with it
      {running, 10, {"Acknowledgement"}, 8, supported, 10, true},
      {running, 10, {"\u00A7 1 No Joke without", "an Audience"}, 9, supported, 9, true},
      {running, 10, {"Acknowledgement"}, 10, supported, 10, true},
  };
  for (const auto& c : cases) {
    std::vector<Paragraph> ps = {fragment({72, 100, 540, 190}, c.before, 0, ParagraphType::Text, c.before_size)};
    float y = 200;
    for (const auto& text : c.lines) {
      ps.push_back(fragment({72, y, 160, y + c.size}, text, 0, ParagraphType::Text, c.size));
      ps.back().spans[0].bold = true;
      y += c.size + 2;
    }
    ps.push_back(fragment({72, c.after_top, 540, c.after_top + 20}, c.after, 0, ParagraphType::Text, c.after_size));
    ps.push_back(fragment({72, 300, 540, 390}, running));
    mark_titles(ps);
    EXPECT_EQ(ps[1].paragraph_type == ParagraphType::Title, c.title) << c.lines.front() << " " << c.size;
  }
}

// A line in a heading's font under a table's caption opens a section where sentences
// follow it, starting where they start; one over more cells stays a cell, and a figure's
// label set in from the text stays a label.
TEST(ReviseParaAttr, AHeadingUnderATableOpensItsSection) {
  const std::string running(120, 'x');
  auto bold = [](Paragraph q) {
    q.spans[0].bold = true;
    return q;
  };
  const std::string runs_on =
      "The classifier improves the length of the contexts without any extra data, as the reader does, and the "
      "retriever ranks the passages of every question by their scores before the reader marks the spans of";
  struct Case {
    std::string line, after;
    bool title;
    float left = 72;  // where the line starts; the text after it starts at 72
  } cases[] = {
      {"D Joint Training of Retriever and Reader",
       "The classifier improves the length of the contexts without any extra data, as the reader does.", true},
      {"D Joint Training of Retriever and Reader", runs_on, true},  // a paragraph that runs on past the column
      {"Parameter", "Value Simulation Time 100 sec Field Size 100m x 100m Zone Size 10m x 10m MAC Layer", false},
      // A figure's label under a caption, set in from the text under the figure.
      {"Parsing", "The classifier improves the length of the contexts without any extra data, as the reader does.",
       false, 150},
  };
  for (const auto& c : cases) {
    std::vector<Paragraph> ps = {fragment({72, 60, 540, 150}, running),
                                 fragment({150, 160, 450, 170}, "31.0 28.4 25.9 39.2 35.1 30.6"),
                                 fragment({200, 180, 400, 190}, "Table 1: Scores on each corpus."),
                                 bold(fragment({c.left, 210, 290, 222}, c.line, 0, ParagraphType::Text, 12)),
                                 fragment({72, 230, 290, 270}, c.after), fragment({72, 300, 540, 390}, running)};
    mark_titles(ps);
    EXPECT_EQ(ps[3].paragraph_type == ParagraphType::Title, c.title) << c.line;
  }
}

// A journal's stamp set upright in the margin beside the text, larger than it, is no title.
TEST(ReviseParaAttr, ALineSetUprightIsNoTitle) {
  const std::string running(120, 'x');
  for (const float rotation : {0.0F, 90.0F}) {
    auto stamp = fragment({534, 358, 550, 572}, "JCAP10(2008)003", 0, ParagraphType::Text, 14);
    stamp.spans[0].rotation = rotation;
    std::vector<Paragraph> ps = {fragment({72, 100, 500, 300}, running), stamp, fragment({72, 400, 500, 600}, running)};
    mark_titles(ps);
    EXPECT_EQ(ps[1].paragraph_type == ParagraphType::Title, rotation == 0.0F) << rotation;
  }
}

// Authors' names set side by side, level with each other, are no titles; bold headings
// level with each other atop two columns are.
TEST(ReviseParaAttr, NamesSideBySideAreNoTitles) {
  const std::string running(120, 'x');
  auto bold = [](Paragraph q) {
    q.spans[0].bold = true;
    return q;
  };
  // Each name set larger than the lines around it.
  std::vector<Paragraph> ps = {fragment({54, 60, 556, 120}, running),
                               fragment({130, 140, 250, 151}, "Pierre Dutot", 0, ParagraphType::Text, 11),
                               fragment({100, 155, 280, 165}, "Institute of Computing, 51 avenue Jean Kuntzmann, 38330 Montbonnot Saint Martin, France"),
                               fragment({380, 140, 460, 151}, "Lionel Eyraud", 0, ParagraphType::Text, 11),
                               fragment({330, 155, 505, 165}, "Institute of Computing, 51 avenue Jean Kuntzmann, 38330 Montbonnot Saint Martin, France"),
                               bold(fragment({54, 295, 118, 307}, "ABSTRACT", 0, ParagraphType::Text, 12)),
                               fragment({54, 312, 293, 400}, running),
                               bold(fragment({317, 295, 368, 307}, "Keywords", 0, ParagraphType::Text, 12)),
                               fragment({317, 312, 556, 400}, running)};
  mark_titles(ps);
  std::vector<std::string> titles;
  for (const auto& q : ps)
    if (q.paragraph_type == ParagraphType::Title) titles.push_back(q.get_raw_text());
  EXPECT_EQ(titles, (std::vector<std::string>{"ABSTRACT", "Keywords"}));
}

}  // namespace
