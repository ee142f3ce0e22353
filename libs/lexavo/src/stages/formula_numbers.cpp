#include "lexavo/stages/formula_numbers.hpp"

#include <algorithm>
#include <optional>

#include <unicode/uchar.h>

#include "fixed_pattern.hpp"
#include "utils/utf8.hpp"

namespace lexavo::stages {
namespace {

using pipeline::Paragraph;
using pipeline::ParagraphType;

LEXAVO_FIXED_PATTERN(FORMULA_NUMBER, R"(^\((?:[A-Z]\.)?\d{1,3}(?:\.\d{1,3})?[a-z]?\)$)")

// The fragment of the page level with the number (overlapping most of its height)
// whose right edge stands nearest left of it.
std::optional<std::uint64_t> level_on_the_left(const std::vector<Paragraph>& page, const std::vector<bool>& numbers,
                                               std::uint64_t number) {
  const auto& n = page[number].meta.bbox.front();
  const float height = n[3] - n[1];
  std::optional<std::uint64_t> best;
  for (std::uint64_t k = 0; k < page.size(); ++k) {
    const auto& q = page[k];
    if (k == number || q.paragraph_type != ParagraphType::Text || q.meta.bbox.empty() || numbers[k]) continue;
    const auto& b = q.meta.bbox.back();
    const float overlap = std::min(b[3], n[3]) - std::max(b[1], n[1]);
    if (b[2] > n[0] + 1.0F || !(overlap >= 0.7F * height)) continue;
    if (!best || b[2] > page[*best].meta.bbox.back()[2]) best = k;
  }
  return best;
}

float middle(const lexavo::Box& b) { return 0.5F * (b[1] + b[3]); }

// The size a fragment is set in, else its height's double (a line's box is about half an em).
float size_of(const Paragraph& q) {
  return q.get_avg_font_size().value_or(2.0F * (q.meta.bbox.front()[3] - q.meta.bbox.front()[1]));
}

// Three words or more, most of them of two letters or more and nothing else: a line of
// the text ("is given by" atop the next column), no piece of a formula.
bool reads_as_words(std::string_view text) {
  std::size_t words = 0, lettered = 0;
  for (std::size_t at = 0; at < text.size();) {
    const auto end = std::min(text.find(' ', at), text.size());
    if (end > at) {
      ++words;
      const auto chars = utils::utf8::to_u32(text.substr(at, end - at));
      lettered += chars.size() >= 2 && std::all_of(chars.begin(), chars.end(),
                                                   [](char32_t c) { return u_isalpha(static_cast<UChar32>(c)); });
    }
    at = end + 1;
  }
  return words >= 3 && 2 * lettered > words;
}

// numbered_formula_pieces, with `numbers` telling which fragments of the page are
// formula numbers.
std::vector<std::uint64_t> pieces_of(const std::vector<Paragraph>& page, const std::vector<bool>& numbers,
                                     const std::vector<std::uint64_t>& among, std::uint64_t number) {
  const auto& n = page[number].meta.bbox.front();
  // (A script's middle stands within a quarter of the number's height of it.)
  const float reach = 0.25F * (n[3] - n[1]);
  auto candidate = [&](std::uint64_t k) {
    const auto& q = page[k];
    return k != number && q.paragraph_type == ParagraphType::Text && !q.meta.bbox.empty() && !numbers[k] &&
           q.meta.bbox.back()[2] <= n[0] + 1.0F;
  };
  std::vector<std::uint64_t> pieces{number};
  std::vector<std::uint64_t> rest;
  for (const auto k : among) {
    if (!candidate(k)) continue;
    const float m = middle(page[k].meta.bbox.front());
    if (m >= n[1] - reach && m <= n[3] + reach) pieces.push_back(k);
    else if (!reads_as_words(page[k].get_raw_text())) rest.push_back(k);
  }
  if (pieces.size() == 1) return pieces;
  // A fraction's numerator and denominator stand two thirds of an em to an em over and
  // under the line they divide (a denominator with scripts the furthest); the next line
  // of text further.
  for (bool grew = true; grew;) {
    grew = false;
    for (auto k = rest.begin(); k != rest.end();) {
      const auto& b = page[*k].meta.bbox.front();
      const float size = size_of(page[*k]);
      const bool stacked = std::any_of(pieces.begin() + 1, pieces.end(), [&](std::uint64_t p) {
        const auto& a = page[p].meta.bbox.front();
        // By tops, middles or feet: a piece with a tall bracket or a root in it reaches further.
        const float em = std::max(size, size_of(page[p]));
        const float apart =
            std::min({std::abs(a[1] - b[1]), std::abs(middle(a) - middle(b)), std::abs(a[3] - b[3])});
        // A sum's or an integral's limit right under or over its sign, however tall.
        const bool limit = std::max(a[1], b[1]) - std::min(a[3], b[3]) <= 0.25F * em &&
                           std::min(a[2], b[2]) > std::max(a[0], b[0]);
        return apart < 1.05F * em || limit;
      });
      if (!stacked) {
        ++k;
        continue;
      }
      pieces.push_back(*k);
      k = rest.erase(k);
      grew = true;
    }
  }
  return pieces;
}

std::vector<bool> formula_numbers(const std::vector<Paragraph>& page) {
  std::vector<bool> numbers(page.size());
  for (std::size_t k = 0; k < page.size(); ++k) numbers[k] = is_formula_number(page[k]);
  return numbers;
}

// Whether a piece of the formula stands over or under its number's line.
bool stacked(const std::vector<Paragraph>& page, const std::vector<std::uint64_t>& pieces, std::uint64_t number) {
  const auto& n = page[number].meta.bbox.front();
  return std::any_of(pieces.begin(), pieces.end(), [&](std::uint64_t p) {
    const auto& b = page[p].meta.bbox.front();
    return b[1] >= n[3] || b[3] <= n[1];
  });
}

}  // namespace

std::vector<std::uint64_t> numbered_formula_pieces(const std::vector<Paragraph>& page,
                                                   const std::vector<std::uint64_t>& among, std::uint64_t number) {
  return pieces_of(page, formula_numbers(page), among, number);
}

bool is_formula_number(const Paragraph& q) {
  return q.paragraph_type == ParagraphType::Text && !q.meta.bbox.empty() &&
         FORMULA_NUMBER().is_match(utils::utf8::trim(q.get_raw_text()));
}

bool ends_with_formula_number(const Paragraph& q) {
  if (q.paragraph_type != ParagraphType::Text || q.meta.bbox.empty()) return false;
  const std::string raw = q.get_raw_text();  // the trimmed view below points into it
  const auto text = utils::utf8::trim(raw);
  const auto space = text.find_last_of(' ');
  return FORMULA_NUMBER().is_match(space == std::string_view::npos ? text : text.substr(space + 1));
}

std::vector<FormulaRole> place_formula_numbers(std::vector<Block>& blocks, const std::vector<Paragraph>& page) {
  const auto numbers = formula_numbers(page);
  std::vector<std::optional<std::vector<std::uint64_t>>> found(page.size());  // per placed number, its pieces
  for (std::uint64_t number = 0; number < page.size(); ++number) {
    if (!numbers[number]) continue;
    const auto formula = level_on_the_left(page, numbers, number);
    if (!formula) continue;
    auto holding = [&](std::uint64_t k) {
      return std::find_if(blocks.begin(), blocks.end(),
                          [&](const Block& b) { return std::find(b.begin(), b.end(), k) != b.end(); });
    };
    // Read right before or after the number, or with it: a line level with it in
    // another column is read elsewhere.
    const auto from = holding(number), to = holding(*formula);
    if (from == blocks.end() || to == blocks.end() || std::abs(std::distance(from, to)) > 1) continue;
    // After the formula's last piece: the pieces of one over several lines (a fraction, a
    // formula's lines) come in height order, the lowest after the number. What the block
    // holds right of the number (the top of the next column, after a formula that ends
    // its column) is no piece of the formula.
    const auto& pieces = found[number].emplace(pieces_of(page, numbers, *to, number));
    from->erase(std::find(from->begin(), from->end(), number));
    auto last = to->end();
    for (auto k = to->begin(); k != to->end(); ++k)
      if (std::find(pieces.begin(), pieces.end(), *k) != pieces.end()) last = k;
    if (last == to->end()) last = std::find(to->begin(), to->end(), *formula);
    to->insert(last + 1, number);
  }
  std::vector<FormulaRole> roles(page.size());
  for (std::size_t k = 0; k < page.size(); ++k) roles[k].number = numbers[k];
  for (const auto& block : blocks) {
    for (const auto number : block) {
      if (!numbers[number]) continue;
      // A number left in place has its pieces among its own block's fragments.
      const auto& pieces = found[number] ? *found[number] : found[number].emplace(pieces_of(page, numbers, block, number));
      if (!stacked(page, pieces, number)) continue;
      for (const auto p : pieces)
        if (roles[p].formula < 0) roles[p].formula = static_cast<std::int64_t>(number);
    }
  }
  return roles;
}

}  // namespace lexavo::stages
