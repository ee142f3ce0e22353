// The lines of a heading that wraps joined into one paragraph, on synthetic pages: a
// heading of two lines over a paragraph of running text in a 10-point regular body.
#include <gtest/gtest.h>

#include "fragments.hpp"
#include "lexavo/stages/heading_lines.hpp"

namespace {

using namespace lexavo::stages;
using lexavo::pipeline::Paragraph;

// The defaults describe a bold 14-point line at the top of the column, so {first} alone is a
// complete heading line and a case spells out only what departs from it.
struct Line {
  std::string text;
  float size = 14;
  bool bold = true;
  float top = 100;
  float right = 500;  // the column runs from 72 to 540
  float left = 72;
};

Paragraph line(const Line& l) {
  // The box is 0.72 of the font size high. A 14-point line at 100 ends at 110.08, so a next line
  // at 117 leaves a gap of about 7 points and one at 135 about 25.
  auto p = test_fragments::fragment({l.left, l.top, l.right, l.top + 0.72F * l.size}, l.text, 0,
                                    lexavo::pipeline::ParagraphType::Text, l.size);
  // The fragment helper takes no weight, so it is set on the span afterwards.
  p.spans.front().bold = l.bold;
  return p;
}

struct Case {
  const char* name;
  Line upper, lower;
  // Marks the upper line as a running head, which must keep it apart from a heading that would
  // otherwise join.
  bool upper_running = false;
  bool joined;
};

TEST(HeadingLines, LinesOfOneHeadingJoinAndNothingElseDoes) {
  // Ten words reaching to 500 of the 540-point column edge, so the line looks wrapped. With
  // "Direction of Users" the heading has 13 words and joins; with the eleven-word continuation it
  // has 21 and does not.
  const std::string first = "Analysis of Access to Shared Systems or Networks at the";
  const Case cases[] = {
      {"bold, the next line at the heading's line spacing", {first}, {"Direction of Users", 14, true, 117, 300}, false,
       true},
      {"larger, not bold", {first, 14, false}, {"Direction of Users", 14, false, 117, 300}, false, true},
      {"the next line in another size", {first}, {"Direction of Users", 12, true, 117, 300}, false, false},
      {"the space between two headings", {first}, {"Direction of Users", 14, true, 135, 300}, false, false},
      {"a short line over the next (a title over its author)", {"Water Quality", 14, true, 100, 200},
       {"Katherine Johnson", 14, true, 117, 200}, false, false},
      {"the next line opens with a number", {first}, {"2 Methods", 14, true, 117, 200}, false, false},
      {"the next line opens with a bullet", {first}, {"• Direction of Users", 14, true, 117, 300}, false, false},
      {"a running head over the heading", {first}, {"Direction of Users", 14, true, 117, 300}, true, false},
      {"more words than a heading holds",
       {first},
       {"Direction of Users and of Every Office That Keeps Their Records", 14, true, 117, 480},
       false,
       false},
      {"lines in the body's font", {first, 10, false}, {"Direction of Users", 10, false, 112, 300}, false, false},
      {"small capitals centred under capitals of the body's size",
       {"II. REVIEW OF THE REPORTING DUTIES OF", 10, false},
       {"AGENCIES THAT HOLD RECORDS", 8, false, 112, 400, 172},
       false,
       true},
      {"capitals flush left", {"II. REVIEW OF THE REPORTING DUTIES OF", 10, false},
       {"AGENCIES THAT HOLD RECORDS", 10, false, 112, 300}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The body line keeps its distance from the lower line in every case, so only the pair above
    // it is under test.
    const float below = c.lower.top + 40;
    std::vector<Paragraph> page{line(c.upper), line(c.lower),
                                line({"The survey ran from March to June in four regions of the country.", 10, false,
                                      below, 540})};
    // One flag for each paragraph. The two vectors run in parallel, so a join has to shorten both.
    std::vector<bool> running{c.upper_running, false, false};
    // The body font is what a heading is measured against: a line in 10-point regular has neither
    // size nor weight to set it apart.
    join_heading_lines(page, running, BodyFont{10, false});
    ASSERT_EQ(page.size(), c.joined ? 2u : 3u);
    EXPECT_EQ(running.size(), page.size());
    // The lines are joined with a single space.
    if (c.joined) EXPECT_EQ(page.front().get_raw_text(), c.upper.text + " " + c.lower.text);
  }
}

// An opening quote or bracket before a word is accepted, and so is a year, so a leading digit
// alone does not rule a line out. A bullet, a dash or an empty line does.
TEST(HeadingLines, AHeadingLineOpensWithAWord) {
  const std::pair<const char*, bool> cases[] = {{"Direction of Users", true}, {"“Fair” Access", true},
                                                {"(Draft) Findings", true},   {"2020 and After", true},
                                                {"• Direction", false},       {"– Otherwise", false},
                                                {"", false}};
  for (const auto& [text, expected] : cases) EXPECT_EQ(opens_with_word(text), expected) << text;
}

}  // namespace
