#pragma once
// A display formula's number ("(3)", "(A.2)") stands at the column's right edge, level
// with its formula, and its top may stand higher than the formula's: read by height
// alone it comes before the formula, or with the text after it.
#include <cstdint>
#include <vector>

#include "lexavo/pipeline/paragraph.hpp"
#include "lexavo/stages/xy_cut.hpp"

namespace lexavo::stages {

// A formula's number alone: "(3)", "(12b)", "(A.3)", "(2.1)"; no year ("(2004)").
bool is_formula_number(const pipeline::Paragraph& fragment);

// A paragraph that ends with a formula's number: a display formula, its number after it.
bool ends_with_formula_number(const pipeline::Paragraph& paragraph);

// The fragments among `among` (positions in `page`) a display formula numbered by
// `number` is set in, the number among them: those level with the number on its left,
// and those stacked over and under them (a fraction's numerator and denominator, a sum's
// limits, the lines of a formula set over several), each within about an em of a piece
// or right over or under one; a line that reads as words is none.
std::vector<std::uint64_t> numbered_formula_pieces(const std::vector<pipeline::Paragraph>& page,
                                                   const std::vector<std::uint64_t>& among, std::uint64_t number);

// What the page's formula numbers tell of one of its fragments, found once for the page
// and handed on to the splice of its block.
struct FormulaRole {
  bool number = false;        // a formula's number alone (is_formula_number)
  std::int64_t formula = -1;  // the number (its position) of the display formula over
                              // several lines it is a piece of, else -1
};

// Moves each formula number of `page` (fragments, read in the order of `blocks`) right
// after the last piece of the formula it numbers, into that fragment's block, so that a
// formula reads as itself and then its number. Returns each fragment's role: a formula
// whose pieces stand over or under its number's line is one over several lines, its
// pieces those found among its number's block, each claimed by the first such number
// read.
std::vector<FormulaRole> place_formula_numbers(std::vector<Block>& blocks, const std::vector<pipeline::Paragraph>& page);

}  // namespace lexavo::stages
