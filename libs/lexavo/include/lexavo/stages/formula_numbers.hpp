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

// Moves each formula number of `page` (fragments, read in the order of `blocks`) right
// after the fragment level with it on its left, into that fragment's block, so that a
// formula reads as itself and then its number.
void place_formula_numbers(std::vector<Block>& blocks, const std::vector<pipeline::Paragraph>& page);

}  // namespace lexavo::stages
