#pragma once
// A display formula's number ("(3)", "(A.2)") stands at the column's right edge, level
// with its formula, and its top may stand higher than the formula's: read by height
// alone it comes before the formula, or with the text after it.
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

// Moves each formula number of `page` (fragments, read in the order of `blocks`) right
// after the last piece of the formula it numbers, into that fragment's block, so that a
// formula reads as itself and then its number.
void place_formula_numbers(std::vector<Block>& blocks, const std::vector<pipeline::Paragraph>& page);

}  // namespace lexavo::stages
