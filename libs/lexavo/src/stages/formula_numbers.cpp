#include "lexavo/stages/formula_numbers.hpp"

#include <algorithm>
#include <optional>

#include "fixed_pattern.hpp"
#include "utils/utf8.hpp"

namespace lexavo::stages {
namespace {

using pipeline::Paragraph;
using pipeline::ParagraphType;

LEXAVO_FIXED_PATTERN(FORMULA_NUMBER, R"(^\((?:[A-Z]\.)?\d{1,3}(?:\.\d{1,3})?[a-z]?\)$)")

// The fragment of the page level with the number (overlapping most of its height)
// whose right edge stands nearest left of it.
std::optional<std::uint64_t> level_on_the_left(const std::vector<Paragraph>& page, std::uint64_t number) {
  const auto& n = page[number].meta.bbox.front();
  const float height = n[3] - n[1];
  std::optional<std::uint64_t> best;
  for (std::uint64_t k = 0; k < page.size(); ++k) {
    const auto& q = page[k];
    if (k == number || q.paragraph_type != ParagraphType::Text || q.meta.bbox.empty() || is_formula_number(q))
      continue;
    const auto& b = q.meta.bbox.back();
    const float overlap = std::min(b[3], n[3]) - std::max(b[1], n[1]);
    if (b[2] > n[0] + 1.0F || !(overlap >= 0.7F * height)) continue;
    if (!best || b[2] > page[*best].meta.bbox.back()[2]) best = k;
  }
  return best;
}

}  // namespace

bool is_formula_number(const Paragraph& q) {
  return q.paragraph_type == ParagraphType::Text && !q.meta.bbox.empty() &&
         FORMULA_NUMBER().is_match(utils::utf8::trim(q.get_raw_text()));
}

void place_formula_numbers(std::vector<Block>& blocks, const std::vector<Paragraph>& page) {
  for (std::uint64_t number = 0; number < page.size(); ++number) {
    if (!is_formula_number(page[number])) continue;
    const auto formula = level_on_the_left(page, number);
    if (!formula) continue;
    auto holding = [&](std::uint64_t k) {
      return std::find_if(blocks.begin(), blocks.end(),
                          [&](const Block& b) { return std::find(b.begin(), b.end(), k) != b.end(); });
    };
    // Read right before or after the number, or with it: a line level with it in
    // another column is read elsewhere.
    const auto from = holding(number), to = holding(*formula);
    if (from == blocks.end() || to == blocks.end() || std::abs(std::distance(from, to)) > 1) continue;
    // A formula of one line only: the pieces of one over several lines (a fraction, a
    // sum's limits) come in no order a number could be placed in. What the block holds
    // right of the number (the top of the next column, after a formula that ends its
    // column) is no piece of the formula.
    const auto& n = page[number].meta.bbox.front();
    // (A script's middle stands within a quarter of the number's height of it.)
    const float reach = 0.25F * (n[3] - n[1]);
    const bool one_line = std::all_of(to->begin(), to->end(), [&](std::uint64_t k) {
      const auto& b = page[k].meta.bbox.front();
      const float middle = 0.5F * (b[1] + b[3]);
      return k == number || b[0] >= n[2] || (middle >= n[1] - reach && middle <= n[3] + reach);
    });
    if (!one_line) continue;
    from->erase(std::find(from->begin(), from->end(), number));
    auto last = to->begin();
    for (auto k = to->begin(); k != to->end(); ++k)
      if (page[*k].meta.bbox.front()[2] <= n[0] + 1.0F) last = k;
    to->insert(last + 1, number);
  }
}

}  // namespace lexavo::stages
