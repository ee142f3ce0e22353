// Paragraphs whose sentence runs on past their last line.
#include <gtest/gtest.h>

#include "fragments.hpp"
#include "lexavo/stages/block_splice.hpp"
#include "lexavo/stages/run_on.hpp"

namespace {

using namespace lexavo::stages;
using lexavo::pipeline::Paragraph;
using test_fragments::fragment;

// Two full lines of one paragraph, the second ending as given.
Paragraph two_lines(const std::string& ending, float last_right = 540) {
  Paragraph p = fragment({72, 100, 540, 112}, "Les échantillons ont été prélevés dans chaque quartier de la");
  join_paragraphs(p, fragment({72, 114, last_right, 126}, "ville par les deux équipes du laboratoire " + ending),
                  JoinedBoxes::United, false);
  return p;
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
}

}  // namespace
