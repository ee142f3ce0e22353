// Splicing the fragments of a block into paragraphs.
#include <gtest/gtest.h>

#include "fragments.hpp"
#include "lexavo/stages/block_splice.hpp"

namespace {

using namespace lexavo::stages;
using lexavo::pipeline::Paragraph;
using lexavo::pipeline::ParagraphType;
using test_fragments::fragment;

const std::string kLong = "one two three four five six seven eight nine ten eleven twelve thirteen";

TEST(BlockSplice, TwoLinesOfOneParagraph) {
  const BlockSplice splice;
  auto first = fragment({72, 100, 540, 112}, kLong), second = fragment({72, 114, 300, 126}, "the end of it", 0);
  auto one = splice.pdf_block_splice({first, second}, false);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].spans.size(), 2u);
  EXPECT_EQ(one[0].meta.bbox, (std::vector<lexavo::Box>{{72, 100, 540, 126}}));
  EXPECT_EQ(one[0].meta.page_no, std::vector<std::int32_t>{0});

  second.meta.page_no = {1};
  auto across = splice.pdf_block_splice({first, second}, true);
  ASSERT_EQ(across.size(), 1u);
  EXPECT_EQ(across[0].meta.bbox, (std::vector<lexavo::Box>{{72, 100, 540, 112}, {72, 114, 300, 126}}));
  EXPECT_EQ(across[0].meta.page_no, (std::vector<std::int32_t>{0, 1}));
  EXPECT_EQ(splice.pdf_block_splice({first}, false).size(), 1u);
  EXPECT_TRUE(splice.pdf_block_splice({}, false).empty());
}

TEST(BlockSplice, AListItemOpeningThePageStartsAParagraph) {
  const BlockSplice splice;
  const auto item = fragment({72, 700, 540, 712}, "• " + kLong + " and the last of them all.");
  for (const std::string bullet : {"•", "◦", "▪"}) {
    auto next = fragment({72, 80, 540, 92}, bullet + " the next item " + kLong, 1);
    EXPECT_EQ(splice.pdf_block_splice({item, next}, true).size(), 2u) << bullet;
  }
  // The same words without a bullet run on, and so do they after a picture font's space,
  // which draws nothing.
  for (const std::string opening : {"", "\uF020", "\uF020\uF020 "})
    EXPECT_EQ(splice.pdf_block_splice({item, fragment({72, 80, 540, 92}, opening + "the next item " + kLong, 1)}, true)
                  .size(),
              1u)
        << opening.size();
}

TEST(BlockSplice, APageOpeningWithACapitalPastItsMarksAfterASentenceStartsAParagraph) {
  // After a page's last sentence ends, the next page's short first line that opens with a
  // capital past its opening marks (a table's head cell, a quotation) starts a paragraph;
  // one whose first letter is lower case runs on.
  const BlockSplice splice;
  const auto last = fragment({72, 700, 540, 712}, kLong + " and the last of them all.");
  const std::pair<std::string, std::size_t> cases[] = {
      {"#N", 2}, {"\u201cThe reader said so.\u201d", 2}, {"(A) the first case", 2}, {"#n", 1},
      {"\u201cthe rest of the sentence", 1}};
  for (const auto& [text, paragraphs] : cases)
    EXPECT_EQ(splice.pdf_block_splice({last, fragment({90, 80, 200, 92}, text, 1)}, true).size(), paragraphs) << text;
}

TEST(BlockSplice, ABracketLeftOpenCarriesNoTextIntoABoldLineAtopTheNextPage) {
  // A listing's "<" leaves a bracket open at the page's foot: the heading atop the next
  // page, bold where the listing is not, opens a paragraph; a line that is not bold goes on.
  const BlockSplice splice;
  const auto listing = fragment({72, 700, 540, 712}, "\\advance\\count255 by1 \\ifnum\\count255<256 \\repeat "
                                                     "\\mubyte ^^@^^@\\endmubyte \\egroup} } \\clearmubytes");
  auto heading = fragment({42, 76, 305, 88}, "3.5. Input and output sides of the conversion table", 1);
  EXPECT_EQ(splice.pdf_block_splice({listing, heading}, true).size(), 1u);
  heading.spans.front().bold = true;
  EXPECT_EQ(splice.pdf_block_splice({listing, heading}, true).size(), 2u);
}

// A mark raised in a smaller size over the next line ("km s⁻¹"), set before that line's
// words in the block, leaves the gap between the printed lines as it is: no new paragraph.
TEST(BlockSplice, ARaisedMarkOverTheNextLineBreaksNoParagraph) {
  const BlockSplice splice;
  const std::vector<Paragraph> lines = {
      fragment({72, 100, 540, 112}, "The functions are then calculated using both equations respectively. The"),
      fragment({72, 120, 540, 132}, "background density in all models is chosen as the density of a model"),
      fragment({300, 134, 316, 141}, "-1)", 0, ParagraphType::Text, 7),
      fragment({72, 140, 300, 152}, "with a constant of 70 km s"),
      fragment({320, 140, 540, 152}, "and the time instants are calculated alike."),
  };
  EXPECT_EQ(splice.pdf_block_splice(lines, false).size(), 1u);
}

TEST(BlockSplice, BreaksAndJoiners) {
  const BlockSplice splice;
  // A short line ends a paragraph; the next one starts a new paragraph after a wide gap.
  auto split =
      splice.pdf_block_splice({fragment({72, 100, 540, 112}, kLong), fragment({72, 114, 200, 126}, "Short end."),
                               fragment({72, 160, 540, 172}, "A new paragraph " + kLong)},
                              false);
  EXPECT_EQ(split.size(), 2u);
  // A previous line ending in a comma is always continued.
  auto comma = splice.pdf_block_splice({fragment({72, 100, 200, 112}, "Short, but continued,"),
                                        fragment({72, 160, 540, 172}, "And More Words Here That Continue")},
                                       false);
  EXPECT_EQ(comma.size(), 1u);
  // A table in the middle stands alone; the text after it is compared with it.
  auto table = splice.pdf_block_splice(
      {fragment({72, 100, 540, 112}, kLong), fragment({72, 120, 540, 200}, "", 0, ParagraphType::Table)}, false);
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[1].paragraph_type, ParagraphType::Table);
}

// Text set ragged right: a line stops short of the edge mid-sentence where the next
// line's first word is too long for the room left; that line is full and the sentence
// goes on. Where the next word would have fitted, the short line ends its paragraph.
TEST(BlockSplice, ARaggedLineTheNextWordHadNoRoomOnGoesOn) {
  const BlockSplice splice;
  auto read = [&](const std::string& next) {
    return splice.pdf_block_splice(
        {fragment({72, 100, 540, 112}, "The study was designed to separately examine two cohorts of children"),
         fragment({72, 116, 470, 128}, "entering the programs in the autumn, and the interest is in their"),
         fragment({72, 132, 540, 144}, next + " agencies that grew over the years in most of the states")},
        false);
  };
  EXPECT_EQ(read("grantee/delegate-administered").size(), 1u);
  EXPECT_EQ(read("in").size(), 2u);
}

TEST(BlockSplice, HangingLinesAnEntrysSentenceGoesOnIntoAreNoQuotation) {
  // Entry 65's first line stops short of the right edge, where its next word had no room;
  // its hanging lines stand as far in from the block's left edge as from its right, as a
  // quotation's would.
  const BlockSplice splice;
  const auto entries = splice.pdf_block_splice(
      {fragment({72, 100, 300, 110}, "64. Hammond FM, Lee TS: Caval filter placement in patients. J Trauma"),
       fragment({96, 113, 200, 123}, "2002, 35:1010-2."),
       fragment({72, 126, 268, 136}, "65. Putterman D, Niman D, Cohen G: Aortic pseudoaneurysm after"),
       fragment({96, 139, 276, 149}, "penetration by a Simon nitinol inferior vena cava filter of the"),
       fragment({96, 152, 270, 162}, "vein. J Vasc Interv Radiol 2005, 16:535-8, with a note."),
       fragment({72, 165, 298, 175}, "66. Goldman KA, Adelman MA: Retroperitoneal caval filter as a source")},
      false);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1].get_raw_text(),
            "65. Putterman D, Niman D, Cohen G: Aortic pseudoaneurysm after penetration by a Simon nitinol inferior "
            "vena cava filter of the vein. J Vasc Interv Radiol 2005, 16:535-8, with a note.");
}

TEST(BlockSplice, ABoldHeadingUnderALargerBoldTitleStandsApart) {
  // A brief's title in 17 points and the heading of its first part in 12, both bold, set
  // close: two headings. The same lines in one size are one heading that wraps.
  const BlockSplice splice;
  auto bold = [](Paragraph p) {
    p.spans.front().bold = true;
    return p;
  };
  for (const float title_size : {17.0F, 12.0F}) {
    const auto title = bold(fragment({231, 58, 450, 70}, "Reading Rooms of the Region", 0, ParagraphType::Text, title_size));
    const auto heading = bold(fragment({231, 80, 282, 92}, "Summary", 0, ParagraphType::Text, 12));
    EXPECT_EQ(splice.pdf_block_splice({title, heading}, false).size(), title_size > 12 ? 2u : 1u) << title_size;
  }
}

TEST(BlockSplice, CaptionsAreNotJoinedToTheLineOfAnotherColumn) {
  const BlockSplice splice;
  // A caption in the left column beside a body line of the right one, 10 pt apart.
  for (const auto& [left, right] : std::vector<std::pair<std::string, std::string>>{
           {"Figure 1: The stages a page passes through.", "the parser improves the order of the results"},
           {"the crawler limits the memory of the servers", "Table 2: Recall and latency."}}) {
    auto two = splice.pdf_block_splice({fragment({72, 300, 290, 310}, left), fragment({300, 300, 540, 310}, right)},
                                       false);
    ASSERT_EQ(two.size(), 2u) << left;
  }
  // Words of one line set a space apart still join.
  auto one = splice.pdf_block_splice(
      {fragment({72, 300, 130, 310}, "Figure 1:"), fragment({133, 300, 290, 310}, "The stages of a page.")}, false);
  EXPECT_EQ(one.size(), 1u);
}

// The texts of the paragraphs a splice gives, for comparing with what a reader sees.
std::vector<std::string> texts(const std::vector<Paragraph>& paragraphs) {
  std::vector<std::string> out;
  for (const auto& p : paragraphs) out.push_back(p.get_raw_text());
  return out;
}

TEST(BlockSplice, AJustifiedCaptionInTheMarginReadsWholeBesideItsTable) {
  // A caption set justified in a narrow margin: its short lines' words stand far apart
  // within the caption's column. The table's cell beside its last line is not its own.
  const BlockSplice splice;
  const auto paragraphs = splice.pdf_block_splice(
      {fragment({61, 458, 165, 465}, "Tabelle 3.4.: Schrift-"), fragment({61, 470, 165, 477}, "größe und Ausrichtung"),
       fragment({61, 482, 165, 489}, "der Elemente der"), fragment({61, 494, 126, 501}, "Haupttitelseite"),
       fragment({152, 494, 165, 501}, "bei"), fragment({61, 506, 115, 513}, "Verwendung"),
       fragment({149, 506, 165, 513}, "von"), fragment({61, 519, 113, 525}, "\\maketitle"),
       fragment({179, 518, 202, 525}, "Titel")},
      false);
  EXPECT_EQ(texts(paragraphs), (std::vector<std::string>{"Tabelle 3.4.: Schrift- größe und Ausrichtung der Elemente der "
                                                         "Haupttitelseite bei Verwendung von \\maketitle",
                                                         "Titel"}));
}

TEST(BlockSplice, NumbersInsideSentencesContinueTheirParagraph) {
  const BlockSplice splice;
  // A full line without a sentence end, then a line that starts with a number.
  for (const std::string next : {"(2004) tried to parse every sentence with one grammar.",
                                 "(2020a) use pretrained encoders for every question.",
                                 "(k \u2208 {20}) for each question we ask the reader.",
                                 "75% F-score on the noisy half of the data we kept.",
                                 "1. This low sensitivity holds for every split we tried."}) {
    auto one = splice.pdf_block_splice(
        {fragment({72, 100, 540, 112}, "we compare with the work of Collins and Duffy and the Table"),
         fragment({72, 114, 400, 126}, next)},
        false);
    EXPECT_EQ(one.size(), 1u) << next;
  }
  // After a page number (a table of contents) the number opens the next entry.
  const std::vector<std::string> contents = {"1 Using hyphenation patterns . . . . . . . . . . . . . . . 2",
                                             "1.1 Plain TeX . . . . . . . . . . . . . . . . . . . . . . . 2"};
  EXPECT_EQ(texts(splice.pdf_block_splice(
                {fragment({72, 100, 540, 112}, contents[0]), fragment({72, 114, 540, 126}, contents[1])}, false)),
            contents);
  // After a sentence end the number is an item of a list.
  const std::vector<std::string> list = {"1. The retriever selects passages for each of the questions we ask.",
                                         "2. The reader marks the answer spans in them."};
  EXPECT_EQ(texts(splice.pdf_block_splice(
                {fragment({72, 100, 540, 112}, list[0]), fragment({72, 114, 400, 126}, list[1])}, false)),
            list);
}

TEST(BlockSplice, FootnotesOneUnderAnotherAreEachTheirOwn) {
  const BlockSplice splice;
  // Footnotes of one line each, right under one another: whole lines (as an office
  // export sets them) and lines whose mark and first word are a fragment of their own in
  // the mark's size (as LaTeX sets them).
  const std::vector<std::string> whole = {"1The act of 1998 covers every public library of the region.",
                                          "2The council meets twice a year.", "3A register lists every reader."};
  EXPECT_EQ(texts(splice.pdf_block_splice({fragment({54, 692, 290, 698}, whole[0], 0, ParagraphType::Text, 8),
                                           fragment({54, 703, 176, 709}, whole[1], 0, ParagraphType::Text, 8),
                                           fragment({54, 714, 190, 720}, whole[2], 0, ParagraphType::Text, 8)},
                                          false)),
            whole);
  auto latex = splice.pdf_block_splice({fragment({83, 651, 101, 655}, "1The", 0, ParagraphType::Text, 6),
                                        fragment({103, 653, 250, 659}, "act of 1998 covers every public library.", 0,
                                                 ParagraphType::Text, 9),
                                        fragment({83, 663, 101, 667}, "2The", 0, ParagraphType::Text, 6),
                                        fragment({103, 665, 200, 671}, "council meets twice a year.", 0,
                                                 ParagraphType::Text, 9)},
                                       false);
  EXPECT_EQ(texts(latex), (std::vector<std::string>{"1The act of 1998 covers every public library.",
                                                    "2The council meets twice a year."}));
  // A line that goes on with a mark-like word in the text's own size stays in its
  // paragraph.
  EXPECT_EQ(splice.pdf_block_splice({fragment({72, 100, 540, 112}, "the samples were cooled until the"),
                                     fragment({72, 114, 400, 126}, "3He atoms of the cell stopped moving.")},
                                    false)
                .size(),
            1u);
}

TEST(BlockSplice, HangingIndentsMakeOneParagraphPerEntry) {
  const BlockSplice splice;
  const std::vector<Paragraph> references = {
      fragment({72, 100, 540, 112}, "Danqi Chen, Adam Fisch, Jason Weston, and Antoine Bordes. Reading Wikipedia to"),
      fragment({83, 114, 540, 126}, "answer open-domain questions. In Proceedings of ACL, pages"),
      fragment({83, 128, 300, 140}, "1870\u20131879."),
      fragment({72, 145, 540, 157}, "Mandar Joshi, Eunsol Choi, Daniel Weld, and Luke Zettlemoyer. A large"),
      fragment({83, 159, 400, 171}, "2017. TriviaQA: A large scale challenge dataset."),
      fragment({72, 176, 540, 188}, "Rada Mihalcea and Paul Tarau. TextRank: Bringing order into texts. pages 1\u2013"),
      fragment({83, 190, 200, 202}, "228. Springer.")};
  auto entries = splice.pdf_block_splice(references, false);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1].get_raw_text(),
            "Mandar Joshi, Eunsol Choi, Daniel Weld, and Luke Zettlemoyer. A large 2017. TriviaQA: A large scale "
            "challenge dataset.");
  // Running text indents first lines instead: its short lines end paragraphs at the left edge.
  const std::vector<Paragraph> running = {
      fragment({83, 100, 540, 112}, "The first paragraph opens with an indented line of running text"),
      fragment({72, 114, 540, 126}, "that goes on over one more full line of the column and then"),
      fragment({72, 128, 300, 140}, "ends on a short one."), fragment({83, 142, 540, 154}, kLong),
      fragment({72, 156, 250, 168}, "and ends here.")};
  EXPECT_EQ(splice.pdf_block_splice(running, false).size(), 2u);
  // Table cells under an indented line are no continuations of anything.
  const std::vector<Paragraph> cells = {
      fragment({72, 100, 540, 112}, kLong), fragment({72, 114, 250, 126}, "tracks the memory of the servers."),
      fragment({85, 130, 120, 140}, "System"), fragment({85, 142, 125, 152}, "Baseline"),
      fragment({85, 154, 115, 164}, "Ours")};
  EXPECT_EQ(splice.pdf_block_splice(cells, false).size(), 4u);
}

TEST(BlockSplice, ReferenceEntriesHangTheirLinesWhole) {
  // Each case: a reference list's lines (left, top, right, text) and its entries' texts.
  // Numbered entries set ragged right, one hanging line stopping well short of the edge
  // (its next word was long) while the sentence goes on in small letters under it; and
  // entries keyed in brackets, whose key's width sets their lines in further than a
  // paragraph's first line is, one ending on a wrapped code that opens with a capital.
  struct Line {
    float left, top, right;
    const char* text;
  };
  struct Case {
    std::vector<Line> lines;
    std::vector<std::string> entries;
  };
  const std::vector<Case> cases = {
      {{{56.7F, 449.1F, 287.0F, "21. Lindhoff E, Nakov R, Misselwitz F, Breddin HK, Bauers R: Incidence"},
        {71.7F, 458.1F, 278.8F, "and clinical relevance of antibodies in patients with deep vein"},
        {71.7F, 467.0F, 215.5F, "thrombosis. Br J Haematol 2002, 118:1137-42."},
        {56.7F, 485.0F, 273.6F, "22. Amaro J, Bridey F, Wolf M, Boyer C, Fressin E, Vissac AM, Peunaud"},
        {71.7F, 494.0F, 282.2F, "Debayle E, Dreyfus M, Meyer D: Antibodies to macromolecular platelet"},
        {71.7F, 502.9F, 237.5F, "factor 4-heparin complexes in heparin-induced"},
        {71.7F, 511.9F, 282.0F, "thrombocytopenia: a study of 44 cases. Thromb Haemost 1995, 73:21-8."},
        {56.7F, 520.9F, 260.1F, "23. Amaro J, Wolf M, Fischer A, Boyer C, Vissac A, Meyer D:"},
        {71.7F, 529.8F, 290.4F, "Pathogenicity of IgA and IgM antibodies to heparin-PF4 complexes."}},
       {"21. Lindhoff E, Nakov R, Misselwitz F, Breddin HK, Bauers R: Incidence and clinical relevance of "
        "antibodies in patients with deep vein thrombosis. Br J Haematol 2002, 118:1137-42.",
        "22. Amaro J, Bridey F, Wolf M, Boyer C, Fressin E, Vissac AM, Peunaud Debayle E, Dreyfus M, Meyer D: "
        "Antibodies to macromolecular platelet factor 4-heparin complexes in heparin-induced thrombocytopenia: "
        "a study of 44 cases. Thromb Haemost 1995, 73:21-8.",
        "23. Amaro J, Wolf M, Fischer A, Boyer C, Vissac A, Meyer D: Pathogenicity of IgA and IgM antibodies to "
        "heparin-PF4 complexes."}},
      {{{303.6F, 421.3F, 556.1F, "[Sho14] Y. Shoh, \u201cStyle transfer for headshot portraits,\u201d YouTube, Jun."},
        {346.6F, 430.2F, 554.7F, "2014. [Online]. Available: https://www.youtube.com/watch?v="},
        {346.6F, 439.2F, 390.4F, "Hj5lGFzlubU"}},
       {"[Sho14] Y. Shoh, \u201cStyle transfer for headshot portraits,\u201d YouTube, Jun. 2014. [Online]. "
        "Available: https://www.youtube.com/watch?v= Hj5lGFzlubU"}}};
  const BlockSplice splice;
  for (const auto& c : cases) {
    std::vector<Paragraph> block;
    for (const auto& l : c.lines)
      block.push_back(fragment({l.left, l.top, l.right, l.top + 4.8F}, l.text, 0, ParagraphType::Text, 8));
    std::vector<std::string> read;
    for (const auto& entry : splice.pdf_block_splice(block, false)) read.push_back(entry.get_raw_text());
    EXPECT_EQ(read, c.entries);
  }
}

TEST(BlockSplice, BulletItemsHangInsideRunningText) {
  // Paragraphs not indented, bullets flush with them and their lines hanging after the
  // bullet: one paragraph per item (also where a line ends a sentence), the text whole.
  const BlockSplice splice;
  const std::vector<Paragraph> block = {
      fragment({72, 100, 540, 112}, "The index matches the quality of the summaries and the decoder matches"),
      fragment({72, 114, 540, 126}, "the labels of noisy sentences, so that the labels were checked by hand"),
      fragment({72, 128, 540, 140}, "twice by two members of the team, once in the morning and once in the"),
      fragment({72, 142, 300, 154}, "afternoon. We use three sources:"),
      fragment({72, 156, 540, 168}, "• The retriever selects the passages of every question we ask of it."),
      fragment({80, 170, 540, 182}, "Each annotator compares the number of false positives, and the baseline"),
      fragment({80, 184, 300, 196}, "reduces the coverage."),
      fragment({72, 198, 540, 210}, "• The encoder reduces the number of false positives, so that our reader"),
      fragment({80, 212, 300, 224}, "explains the labels."),
      fragment({72, 226, 540, 238}, "• The tagger covers the cost of each query after a few epochs of the"),
      fragment({80, 240, 300, 252}, "training run.")};
  const auto read = texts(splice.pdf_block_splice(block, false));
  ASSERT_EQ(read.size(), 4u) << ::testing::PrintToString(read);
  EXPECT_EQ(read[1].rfind("• The retriever", 0), 0u);
  EXPECT_NE(read[1].find("reduces the coverage."), std::string::npos);
}

TEST(BlockSplice, ItemsWhoseMarksStandInAColumnOfTheirOwnReadWhole) {
  // A report's items hang: each mark (a dingbat font's glyph in the private use area, or
  // a bullet) a fragment of its own left of the item's text, the item's lines at the edge
  // its text starts at, set in from the mark; after a lead-in that ends in a colon.
  const BlockSplice splice;
  for (const std::string mark : {"\uF0A7", "\u2022"}) {
    const std::vector<Paragraph> block = {
        fragment({72, 100, 540, 112}, "The study is unique in its design and differs from the evaluations of"),
        fragment({72, 114, 300, 126}, "early childhood programs:"),
        fragment({100, 130, 106, 142}, mark),
        fragment({126, 130, 540, 142}, "Randomized Control. The mandate for this study had a clearly stated"),
        fragment({126, 144, 540, 156}, "goal of producing causal findings, and the purpose was to determine if"),
        fragment({126, 158, 380, 170}, "access caused better outcomes."),
        fragment({100, 172, 106, 184}, mark),
        fragment({126, 172, 540, 184}, "Representative Sample. Most random assignment studies are conducted"),
        fragment({126, 186, 540, 198}, "in a small number of operating sites, usually those that volunteer, and"),
        fragment({126, 200, 300, 212}, "in small programs.")};
    const auto read = texts(splice.pdf_block_splice(block, false));
    ASSERT_EQ(read.size(), 3u) << ::testing::PrintToString(read);
    EXPECT_EQ(read[1].rfind(mark + " Randomized", 0), 0u) << read[1];
    EXPECT_NE(read[1].find("better outcomes."), std::string::npos) << read[1];
    EXPECT_NE(read[2].find("in small programs."), std::string::npos) << read[2];
  }
}

TEST(BlockSplice, ATermsDescriptionHangsAtTheTextAfterTheTerm) {
  // A description list: each term (an option, a command's name) a fragment at the left,
  // its description starting a tab after it on the same line and hanging there; the
  // description reads whole after its term. A note in the margin set smaller than the
  // text beside it is no term, and a caption under a table's rows is none of its rows.
  const BlockSplice splice;
  auto term = [](const std::string& text, float size) {
    return fragment({90, 188, 113, 194}, text, 0, ParagraphType::Text, size);
  };
  const std::vector<Paragraph> description = {
      fragment({147.6F, 188, 522, 194}, "Write control-D (ASCII code 4) as the very last character of the PostScript"),
      fragment({147.6F, 201, 522, 207},
               "file. This is useful when the program is driving the printer directly instead of"),
      fragment({147.6F, 214, 522, 220}, "working through a spooler, as is common on personal systems. On systems"),
      fragment({147.6F, 227, 378, 233}, "shared by more than one person, this is not recommended.")};
  struct Case {
    std::string name;
    std::vector<Paragraph> block;
    std::size_t paragraphs;
  };
  std::vector<Paragraph> with_term{term("-F*", 10)}, with_note{term("v3.05a", 6)};
  with_term.insert(with_term.end(), description.begin(), description.end());
  with_note.insert(with_note.end(), description.begin(), description.end());
  std::vector<Paragraph> row{term("pipx", 10),
                             fragment({147.6F, 188, 522, 194}, "tool for installing python applications"),
                             fragment({147.6F, 214, 300, 220}, "Table 9.27: List of virtualization tools")};
  const std::vector<Case> cases = {
      {"a term", with_term, 1}, {"a note in the margin", with_note, 2}, {"a caption under a row", row, 2}};
  for (const auto& c : cases) {
    const auto read = texts(splice.pdf_block_splice(c.block, false));
    EXPECT_EQ(read.size(), c.paragraphs) << c.name << ": " << ::testing::PrintToString(read);
  }
}

// A paragraph led in by a bold label ("Example:") hangs its lines at the text after the
// label: the lines under its first line go on with its sentence, whatever the label's
// weight and whatever letter the line opens with; a line set in under a bold line whose
// sentence has ended opens a paragraph.
TEST(BlockSplice, TheLinesUnderABoldLeadInHangAtItsText) {
  const BlockSplice splice;
  auto lead_in = [](const std::string& text) {
    Paragraph p = fragment({61.1F, 561.2F, 505.3F, 569}, text, 0, ParagraphType::Text, 11);
    p.bold = true;
    p.spans.front().bold = true;
    return p;
  };
  auto hanging = [](float y, float right, const std::string& text) {
    return fragment({112.1F, y, right, y + 7.8F}, text, 0, ParagraphType::Text, 11);
  };
  struct Case {
    std::string name;
    std::vector<Paragraph> block;
    std::size_t paragraphs;
  };
  const std::vector<Case> cases = {
      {"a sentence that goes on",
       {lead_in("Example: Suppose you are writing up the minutes of a meeting using the minutes class. The"),
        hanging(574.8F, 505.3F, "whole thing should be two-sided. Your company uses a font of twelve points"),
        hanging(588.4F, 300, "for all of its reports.")},
       1},
      {"a labelled sentence that goes on in a capital (a noun, as German writes it)",
       {lead_in("Beispiel: Angenommen, ein Text auf A4-Papier soll genau die Breite von sechzig Zeichen in der"),
        hanging(574.8F, 300, "Schrift haben, die das Dokument verwendet.")},
       1},
      {"a sentence that ended",
       {lead_in("Example: Suppose you are writing up the minutes of a meeting using a class of minutes."),
        hanging(574.8F, 300, "The whole thing should be two-sided.")},
       2},
  };
  for (const auto& c : cases) {
    const auto read = texts(splice.pdf_block_splice(c.block, false));
    EXPECT_EQ(read.size(), c.paragraphs) << c.name << ": " << ::testing::PrintToString(read);
  }
}

TEST(BlockSplice, AnItemsLineOpeningWithCitationsGoesOnWithTheItem) {
  // A bullet's second line that opens with numbered citations ("[20, 2] and ...") hangs
  // under the item's text as its other lines do: it opens no entry of its own.
  const BlockSplice splice;
  for (const std::string cited : {"[20, 2]", "[7]", "[3-5]"}) {
    const std::vector<Paragraph> item = {
        fragment({67, 273, 293, 282}, "• Minimization of the average completion time of the tasks"),
        fragment({76, 284, 299, 293}, cited + " and its variant weighted completion time of the tasks."),
        fragment({76, 294, 293, 303}, "Such a weight may allow us to distinguish some tasks from"),
        fragment({76, 304, 289, 313}, "each other (priority for the smallest ones, etc.).")};
    EXPECT_EQ(splice.pdf_block_splice(item, false).size(), 1u) << cited;
  }
}

TEST(BlockSplice, ALineUnderAFormulasSmallPiecesGoesOn) {
  // A sum's limits set small under a full line of running text end no line: the line
  // after them goes on with the paragraph. Small numbers in the margin, left of the text,
  // stand as lines of their own.
  const BlockSplice splice;
  for (const auto& [piece_left, paragraphs] : {std::pair{251.0F, 1u}, std::pair{60.0F, 2u}}) {
    const std::vector<Paragraph> block = {
        fragment({81, 666, 522, 676}, "where the input to the system is described by a vector such that the sum", 0,
                 ParagraphType::Text, 11),
        fragment({81, 680, 522, 690}, "of its elements is one, and every element is positive. The profile describes",
                 0, ParagraphType::Text, 11),
        fragment({piece_left, 692, piece_left + 14, 696}, "l=1", 0, ParagraphType::Text, 8),
        fragment({81, 700, 522, 710}, "the time-profile of the inputs. Under the assumption that the eigenvalues", 0,
                 ParagraphType::Text, 11),
        fragment({81, 713, 300, 723}, "are different, the equation is solved as", 0, ParagraphType::Text, 11)};
    const auto read = texts(splice.pdf_block_splice(block, false));
    EXPECT_EQ(read.size(), paragraphs) << piece_left << ::testing::PrintToString(read);
  }
}

TEST(BlockSplice, AFormulasLetterInTheTextFontGoesOnWithItsLine) {
  // A display formula of Latin Modern as its fragments come, line by line: the line of
  // numerators holds "n + 1" (a math font) and, far right, the upright capital Ξ (the text
  // font's). Ξ goes on with its line, not opening the formula's axis line "ρ = ( 2 · ] ...";
  // a word there, or a letter after a piece of running text, stands apart as before.
  auto piece = [](lexavo::Box box, const std::string& text, const std::string& font) {
    auto p = fragment(box, text);
    p.font_name = font;
    p.spans.front().font_name = font;
    return p;
  };
  const std::string math = "YMMHKD+LMMathItalic10-Regular", roman = "EEBXSW+LMRoman10-Regular";
  struct Case {
    std::string before_font, far_right;
    bool goes_on;
  };
  const BlockSplice splice;
  for (const auto& c : std::vector<Case>{{math, "Ξ", true}, {math, "Notes", false},
                                         {roman, "Ξ", false}}) {
    const std::vector<Paragraph> block = {
        piece({164, 128, 172, 130}, "∞", "YICSAW+LMMathSymbols7-Regular"),
        piece({160, 132, 175, 133}, "∑", "QEYFRZ+LMMathExtension10-Regular"),
        piece({195, 131, 218, 136}, "n + 1", c.before_font),
        piece({330, 131, 336, 136}, c.far_right, roman),
        piece({134, 138, 160, 142}, "ρ = (", math),
        piece({177, 138, 187, 142}, "2 ·", roman),
        piece({225, 137, 326, 142}, "] + 7abc + KC3 ≡ ∆ ⊕", "QEYFRZ+LMMathExtension10-Regular"),
        piece({190, 145, 223, 149}, "e87i·φ n2", math),
        piece({330, 145, 336, 149}, "λ", math),
        piece({160, 151, 175, 154}, "n=0", math)};
    const auto read = texts(splice.pdf_block_splice(block, false));
    const bool opens = std::any_of(read.begin(), read.end(), [&](const std::string& t) { return t.rfind(c.far_right, 0) == 0; });
    EXPECT_EQ(!opens, c.goes_on) << c.far_right << " " << ::testing::PrintToString(read);
  }
}

TEST(BlockSplice, ALineSetInByAnotherAmountThanTheParagraphsOpensNone) {
  // Paragraphs open 11 points in; a line set in by 9.7 (its footnote mark not kept) goes on.
  const BlockSplice splice;
  const std::vector<Paragraph> block = {
      fragment({83, 100, 540, 112}, "The index matches the quality of the summaries and the decoder matches"),
      fragment({72, 114, 540, 126}, "the labels of noisy sentences, so that the labels were checked by hand."),
      fragment({81.7F, 128, 540, 140}, "Each annotator matches the number of false positives, and the baseline"),
      fragment({72, 142, 300, 154}, "reduces the coverage."),
      fragment({83, 156, 540, 168}, "The encoder reduces the number of false positives, so that our reader"),
      fragment({72, 170, 300, 182}, "explains the labels.")};
  EXPECT_EQ(splice.pdf_block_splice(block, false).size(), 2u);
}

TEST(BlockSplice, ParagraphsOfTwoColumnsInOneBlockAreToldByTheirIndent) {
  // One block holds both columns; paragraphs open 10 points in and have no space between
  // them. In the right-hand column a paragraph that ends on a line reaching nearly across
  // and the right-hand column's first line set in are both told by the indent.
  const BlockSplice splice;
  const std::vector<Paragraph> block = {
      fragment({82, 100, 300, 110}, "The index matches the quality of the summaries and the decoder"),
      fragment({72, 112, 300, 122}, "matches the labels of noisy sentences, so that the labels"),
      fragment({72, 124, 220, 134}, "were checked by hand."),
      fragment({320, 100, 540, 110}, "The encoder reduces the number of false positives, so that"),
      fragment({310, 112, 540, 122}, "our reader explains the labels of noisy sentences again and"),
      fragment({310, 124, 515, 134}, "the baseline ranks the order of the candidates."),
      fragment({320, 136, 540, 146}, "Each annotator filters the cost of each query on the test"),
      fragment({310, 148, 400, 158}, "set of the first stage.")};
  EXPECT_EQ(texts(splice.pdf_block_splice(block, false)),
            (std::vector<std::string>{
                "The index matches the quality of the summaries and the decoder matches the labels of noisy "
                "sentences, so that the labels were checked by hand.",
                "The encoder reduces the number of false positives, so that our reader explains the labels of noisy "
                "sentences again and the baseline ranks the order of the candidates.",
                "Each annotator filters the cost of each query on the test set of the first stage."}));
}

}  // namespace
