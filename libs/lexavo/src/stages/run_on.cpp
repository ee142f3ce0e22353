#include "lexavo/stages/run_on.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>
#include <vector>

#include <unicode/uchar.h>

#include "lexavo/stages/block_splice.hpp"
#include "lexavo/stages/body_font.hpp"
#include "lexavo/stages/feature_extractor.hpp"
#include "lexavo/stages/formula_numbers.hpp"
#include "lexavo/stages/patterns.hpp"
#include "utils/utf8.hpp"

namespace lexavo::stages {
namespace {

namespace p = patterns;
using pipeline::Paragraph;
using pipeline::ParagraphType;

// Fewer words than this make a label, a cell or a piece of a formula, not running text.
constexpr std::uint64_t kRunningWords = 6;

std::optional<FBox> span_box(const pipeline::TextSpan& span) {
  if (!span.bbox || span.bbox->size() != 4) return std::nullopt;
  const auto& b = *span.bbox;
  return FBox{b[0], b[1], b[2], b[3]};
}

// The share of words that hold a run of two letters or more: high in prose, low in the
// text of a table ("Baseline 61.2 48.0") or a formula ("s(q, p) = q · p").
double lettered_share(std::string_view text) {
  std::size_t words = 0, lettered = 0, run = 0;
  bool in_word = false, has_run = false;
  for (char32_t c : utils::utf8::to_u32(text)) {
    if (u_isUWhiteSpace(static_cast<UChar32>(c))) {
      if (in_word) lettered += has_run;
      in_word = has_run = false;
      run = 0;
      continue;
    }
    if (!in_word) ++words;
    in_word = true;
    run = u_isalpha(static_cast<UChar32>(c)) ? run + 1 : 0;
    has_run = has_run || run >= 2;
  }
  if (in_word) lettered += has_run;
  return words > 0 ? static_cast<double>(lettered) / static_cast<double>(words) : 0.0;
}

// A caption is told by how its label is set, not by its first word alone: the label
// ("Table 2", "Fig. 3", "Table 2.1" numbered within its chapter) stands apart, closed by
// a colon, a full stop or a dash or ending the text, or is bold or in capitals ("TABLE
// 2.2 Insert"). A sentence that opens with one ("Table 2.1 summarizes the ...") is text.
bool reads_as_caption(const Paragraph& q, std::string_view text) {
  const auto label = p::IMG_MATCHER().first(text);
  if (!label) return false;
  const auto& first = q.spans.front();
  if ((first.bold && *first.bold) || (first.font_name && first.font_name->find("Bold") != std::string::npos))
    return true;
  if (text.substr(label->start(), 5) == "TABLE") return true;
  std::size_t end = label->end();
  while (end + 1 < text.size() && (text[end] == '.' || text[end] == '-') &&
         std::isdigit(static_cast<unsigned char>(text[end + 1]))) {
    end += 1;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
  }
  const auto rest = utils::utf8::to_u32(utils::utf8::trim(text.substr(end)));
  return rest.empty() || std::u32string_view(U":.|–—-").find(rest.front()) != std::u32string_view::npos;
}

// Lines of a program or of pseudo-code, however many words they hold: statements that
// assign and end with a semicolon ("XA = cA.entities;"), a line that opens a block with
// a brace, or assignments and comparisons as code writes them (":=", "←", "==").
bool reads_as_code(std::string_view text) {
  const auto chars = utils::utf8::to_u32(utils::utf8::trim(text));
  if (chars.empty()) return false;
  const std::u32string_view all(chars);
  const bool statement = all.find(U" = ") != std::u32string_view::npos && all.find(U';') != std::u32string_view::npos;
  return statement || chars.back() == U'{' || all.find(U":=") != std::u32string_view::npos ||
         all.find(U"←") != std::u32string_view::npos || all.find(U"==") != std::u32string_view::npos;
}

// A table read column by column: twice or more the reading comes back up from lower
// lines to a piece level with one read before in its size, further than three ems off
// to its right, as a cell stands from the short cell of its row (a paragraph read on
// into the next column of text comes back up beside lines that reach its gutter; notes
// in the margin read before the lines beside them are set smaller).
bool read_by_columns(const Paragraph& q) {
  const float em = q.get_avg_font_size().value_or(10.0F);
  std::vector<std::optional<FBox>> boxes;
  for (const auto& span : q.spans) boxes.push_back(span_box(span));
  std::size_t rows = 0;
  for (std::size_t k = 2; k < boxes.size() && rows < 2; ++k) {
    if (!boxes[k]) continue;
    for (std::size_t j = 0; j + 1 < k; ++j) {
      const auto& earlier = boxes[j];
      if (!earlier || !same_line(*earlier, *boxes[k]) || (*boxes[k])[0] - (*earlier)[2] <= 3.0F * em ||
          std::abs(q.spans[j].font_size.value_or(em) - q.spans[k].font_size.value_or(em)) > 1.0F)
        continue;
      const bool came_back_up = std::any_of(
          boxes.begin() + static_cast<std::ptrdiff_t>(j + 1), boxes.begin() + static_cast<std::ptrdiff_t>(k),
          [&](const std::optional<FBox>& b) { return b && (*b)[1] >= (*earlier)[3]; });
      if (came_back_up) {
        ++rows;
        break;
      }
    }
  }
  return rows >= 2;
}

bool is_running_text(const Paragraph& q) {
  if (q.paragraph_type != ParagraphType::Text || q.spans.empty()) return false;
  const std::string text = q.get_raw_text();
  return white_space_words(text) >= kRunningWords && !reads_as_caption(q, text) && lettered_share(text) >= 0.7 &&
         !set_as_cells(q, kCellGapEms) && !reads_as_code(text) && !read_by_columns(q);
}

bool starts_lower(std::string_view text) {
  const auto chars = utils::utf8::to_u32(utils::utf8::trim(text).substr(0, 4));
  return !chars.empty() && u_islower(static_cast<UChar32>(chars.front()));
}

float size_of(const Paragraph& q) { return q.get_avg_font_size().value_or(0.0F); }

// The text ends a sentence or a clause: a full stop, a question or exclamation mark, a
// colon or semicolon, possibly inside closing quotes or brackets (« French » ones set
// off by a space too).
bool ends_closed(std::string_view text) {
  auto chars = utils::utf8::to_u32(utils::utf8::trim(text));
  while (!chars.empty() && (std::u32string_view(U")]’”\"'»").find(chars.back()) != std::u32string_view::npos ||
                            u_isUWhiteSpace(static_cast<UChar32>(chars.back()))))
    chars.pop_back();
  return !chars.empty() && std::u32string_view(U".!?:;。！？．…").find(chars.back()) != std::u32string_view::npos;
}

// The last word is a figure ("39.2", "12%", "1,024"): a table cell's value.
bool ends_on_figure(std::string_view text) {
  const auto trimmed = utils::utf8::trim(text);
  const auto word = trimmed.substr(trimmed.find_last_of(' ') == std::string_view::npos ? 0 : trimmed.find_last_of(' ') + 1);
  return !word.empty() && std::isdigit(static_cast<unsigned char>(word.front())) &&
         std::all_of(word.begin(), word.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == ',' || c == '%'; });
}

// The left edge of the lines after the first one; none for a paragraph of one line.
std::optional<float> left_of_other_lines(const Paragraph& q) {
  const auto first = span_box(q.spans.front());
  if (!first) return std::nullopt;
  std::optional<float> left;
  for (std::size_t k = 1; k < q.spans.size(); ++k) {
    const auto b = span_box(q.spans[k]);
    if (!b || (*b)[1] < (*first)[3]) continue;  // on the first line
    left = left ? std::min(*left, (*b)[0]) : (*b)[0];
  }
  return left;
}

// The first line starts flush with the paragraph's other lines: no first-line indent
// (a paragraph of one line has none to show).
bool starts_flush(const Paragraph& q) {
  const auto first = span_box(q.spans.front());
  const auto rest = left_of_other_lines(q);
  return first && (!rest || (*first)[0] <= *rest + 1.0F);
}

// The last line reaches the right edge of the lines above it in its part (its last box);
// a last part of one line (a line the layout cut from the block above it) is measured
// against the part right above it in the same column; a paragraph of one line shows no
// edge to reach.
bool ends_on_full_line(const Paragraph& q) {
  const auto last = span_box(q.spans.back());
  if (!last) return false;
  const auto& boxes = q.meta.bbox;
  std::size_t at = boxes.size() - 1;
  if (boxes[at][1] >= (*last)[1] - 1.0F && at > 0) {
    const FBox& above = boxes[at - 1];
    const float line = (*last)[3] - (*last)[1];
    const bool right_above = std::abs(above[0] - boxes[at][0]) <= 1.0F && above[3] <= (*last)[1] + 1.0F &&
                             (*last)[1] - above[3] <= 2.0F * line;
    if (right_above) --at;
  }
  const FBox& box = boxes[at];
  return box[1] < (*last)[1] - 1.0F && (*last)[2] >= box[2] - 0.03F * (box[2] - box[0]);
}

// How many running-text paragraphs of the page show their first line's indent (they have
// more lines) and how many of them open indented.
struct FirstLines {
  std::size_t shown = 0, indented = 0;
};

FirstLines first_lines_shown(const std::vector<Paragraph>& page) {
  std::size_t shown = 0, indented = 0;
  for (const auto& q : page) {
    if (!is_running_text(q)) continue;
    const auto first = span_box(q.spans.front());
    const auto rest = left_of_other_lines(q);
    if (!first || !rest) continue;
    ++shown;
    indented += (*first)[0] > *rest + 2.0F;
  }
  return {shown, indented};
}

// Most of the paragraphs that show a first line open it indented.
bool most_indented(const FirstLines& lines) { return lines.indented >= 2 && 3 * lines.indented >= lines.shown; }

// The first text after the paragraph at `at` is running text: a heading opens text, a
// float's bold line (a table's head row, a figure's label) stands over cells or a caption.
bool opens_text(const std::vector<Paragraph>& page, std::size_t at, const std::vector<bool>& passed_over) {
  for (std::size_t k = at + 1; k < page.size(); ++k) {
    if ((k < passed_over.size() && passed_over[k]) || page[k].paragraph_type != ParagraphType::Text) continue;
    return is_running_text(page[k]);
  }
  return true;
}

// The paragraph at `at` opens nothing: the first text after it stands further under it
// than three of its ems on its page, away from its left edge (a heading starts at the
// edge of the text it opens), and opens in small letters, the rest of a sentence from
// elsewhere (a banner atop the page, "Open Access" set right over the title, before the
// top of the column a paragraph runs on into).
bool banner_over_rest(const std::vector<Paragraph>& page, std::size_t at, const std::vector<bool>& passed_over) {
  const auto& line = page[at].meta.bbox.back();
  const float em = std::max(size_of(page[at]), 1.0F);
  for (std::size_t k = at + 1; k < page.size(); ++k) {
    if ((k < passed_over.size() && passed_over[k]) || page[k].paragraph_type != ParagraphType::Text) continue;
    const auto& under = page[k].meta.bbox.front();
    return page[k].first_page() == page[at].meta.page_no.back() && under[1] - line[3] > 3.0F * em &&
           std::abs(page[at].meta.bbox.front()[0] - under[0]) > em && starts_lower(page[k].get_raw_text());
  }
  return false;
}

// The first text after the paragraph at `at` is a table's rows: cells set apart by more
// than a word space, or at least half of its pieces figures ("Rainfall 0.012 3.456").
bool over_rows(const std::vector<Paragraph>& page, std::size_t at, const std::vector<bool>& passed_over) {
  for (std::size_t k = at + 1; k < page.size(); ++k) {
    if ((k < passed_over.size() && passed_over[k]) || page[k].paragraph_type != ParagraphType::Text) continue;
    const auto openings = piece_openings(page[k].get_raw_text());
    return set_as_cells(page[k], kCellGapEms) || (openings.pieces >= 2 && 2 * openings.digits >= openings.pieces);
  }
  return false;
}

// `next` stands right under the last part of `earlier`, as wide as its column (from its
// left edge to its right), about its size, no further below than two ems of it, with the
// words of a sentence: the next paragraph of the same column's text (a theorem's
// statement, a sentence among formulas), whatever it reads as. A float set between
// stands further off or narrower; a word or two ("or" between two lines of code) is no
// paragraph of its own.
bool next_in_column(const Paragraph& earlier, const Paragraph& next) {
  if (next.meta.bbox.empty() || earlier.meta.bbox.empty() || next.first_page() != earlier.meta.page_no.back())
    return false;
  const float size = size_of(earlier);
  const auto& below = next.meta.bbox.front();
  const auto& above = earlier.meta.bbox.back();
  const bool column_wide =
      std::abs(below[0] - above[0]) <= 1.5F && below[2] >= above[2] - 0.03F * (above[2] - above[0]);
  return column_wide && below[1] >= above[3] - 1.0F && below[1] - above[3] <= 2.0F * size &&
         std::abs(size_of(next) - size) <= 1.0F && white_space_words(next.get_raw_text()) >= kRunningWords;
}

}  // namespace


bool indents_first_lines(const std::vector<Paragraph>& page) { return most_indented(first_lines_shown(page)); }

bool runs_on(const Paragraph& q) {
  return is_running_text(q) && !ends_closed(q.get_raw_text()) && ends_on_full_line(q);
}

std::optional<std::size_t> last_running_text(const std::vector<Paragraph>& page,
                                             const std::vector<bool>& passed_over) {
  BodyFontCounter counter;
  for (const auto& q : page) counter.add(q);
  const auto body = counter.body();
  if (!body) return std::nullopt;
  for (std::size_t at = page.size(); at-- > 0;) {
    const auto& q = page[at];
    if (q.paragraph_type == ParagraphType::Title) return std::nullopt;
    if ((at < passed_over.size() && passed_over[at]) || !is_running_text(q) || size_of(q) < body->size - 0.5F)
      continue;
    // The text of its column goes on under it in a paragraph that is no running text (a
    // theorem's statement, a line of formulas): that one, not this, is the page's last.
    for (std::size_t k = at + 1; k < page.size(); ++k) {
      if ((k < passed_over.size() && passed_over[k]) || page[k].paragraph_type != ParagraphType::Text) continue;
      if (next_in_column(q, page[k])) return std::nullopt;
      break;
    }
    return at;
  }
  return std::nullopt;
}

std::optional<std::size_t> continuation_of(const Paragraph& earlier, const std::vector<Paragraph>& page,
                                           std::size_t from, const std::vector<bool>& passed_over,
                                           bool earlier_page_indents) {
  // Its sentence goes on, or it ends on a full line of a page that indents its paragraphs
  // and what comes next stands elsewhere (another column or page, or past a figure).
  const bool sentence_goes_on = runs_on(earlier);
  if (!sentence_goes_on) {
    if (!is_running_text(earlier) || !ends_on_full_line(earlier)) return std::nullopt;
    const auto lines = first_lines_shown(page);
    if (!most_indented(lines) && !(earlier_page_indents && lines.shown < 3)) return std::nullopt;
  }
  const float body = size_of(earlier);
  bool passed_aside = false;
  std::vector<float> ended_at;  // the left edges of sentences passed on another page
  for (std::size_t at = from; at < page.size(); ++at, passed_aside = true) {
    const auto& next = page[at];
    if ((at < passed_over.size() && passed_over[at]) || next.paragraph_type != ParagraphType::Text) continue;
    // Text set in another direction (a figure's strips and labels turned on their side)
    // is passed: a paragraph runs on in its own.
    if (effective_rotation(next) != effective_rotation(earlier)) continue;
    const std::string text = next.get_raw_text();
    const float size = size_of(next);
    // A line or two of words larger or bolder than the text before it: a heading, the
    // paragraph ended (a table's bold head row, mostly numbers, is no heading). A float
    // is passed whatever its type: a caption, and a bold line that opens no running text
    // (a table's head row over its cells, a figure's label).
    if ((size > body + 1.0F || (next.get_bold() && !earlier.get_bold())) && white_space_words(text) <= 12 &&
        lettered_share(text) >= 0.5 && !reads_as_caption(next, text) && opens_text(page, at, passed_over) &&
        !banner_over_rest(page, at, passed_over))
      return std::nullopt;
    // The last words of the sentence alone atop the next column or page ("transfer-
    // ability."): lower case, in the body's size, ending the sentence.
    const bool tail = sentence_goes_on && std::abs(size - body) <= 1.0F && starts_lower(text) && ends_closed(text) &&
                      lettered_share(text) >= 0.7;
    // The next paragraph of the same column's text ends the search where it is no running
    // text: what comes after it continues it, if anything does, not `earlier`.
    if (!tail && !passed_aside && !is_running_text(next) && next_in_column(earlier, next)) return std::nullopt;
    // A numbered display formula next on its page: the sentence goes on into it.
    if (!passed_aside && next.first_page() == earlier.meta.page_no.back() && ends_with_formula_number(next))
      return std::nullopt;
    // Text in the body's size that ends a sentence of its own, no caption: the text went
    // on there, so what comes after it continues that, not `earlier`. On another page it
    // may be a float's (a table's cell, a listing's line): it ends the text's flow only
    // for what follows it at its left edge, in its column.
    if (!tail && std::abs(size - body) <= 1.0F && !is_running_text(next) && ends_closed(text) &&
        lettered_share(text) >= 0.5 && !reads_as_caption(next, text)) {
      if (next.first_page() == earlier.meta.page_no.back()) return std::nullopt;
      ended_at.push_back(next.meta.bbox.front()[0]);
    }
    if (!tail && (std::abs(size - body) > 1.0F || !is_running_text(next))) continue;  // figure text, footnotes, cells
    const auto& below = next.meta.bbox.front();
    const auto& above = earlier.meta.bbox.back();
    const bool right_below = !passed_aside && next.first_page() == earlier.meta.page_no.back() &&
                             below[0] < above[2] && above[0] < below[2] && below[1] >= above[1];
    if (!sentence_goes_on && right_below) return std::nullopt;
    // Right under it and set in from both its edges: a quotation its sentence leads into.
    if (right_below && below[0] >= above[0] + body && below[2] <= above[2] - body) return std::nullopt;
    // Elsewhere, one line that ends on a figure with its sentence open is a table's row
    // ("Single reader (Lee et al., 2019) 39.2"), not the rest of a paragraph.
    if (!tail && !right_below && !left_of_other_lines(next) && ends_on_figure(text)) continue;
    // Elsewhere, one line that opens with no small letter and ends no sentence over a
    // table's rows is that table's head row, however much it reads as words ("Variable
    // Initial Value Value at the End").
    if (!tail && !right_below && !left_of_other_lines(next) && !starts_lower(text) && !ends_closed(text) &&
        over_rows(page, at, passed_over))
      continue;
    // Right under it and set in from its lines: a paragraph of its own, however few lines
    // it has to show its indent by (one at a column's foot).
    const auto first = span_box(next.spans.front());
    if (right_below && first && (*first)[0] > above[0] + 1.5F) return std::nullopt;
    // The next page's text flow opened with a sentence of its own above it: it continues that.
    if (std::any_of(ended_at.begin(), ended_at.end(), [&](float left) { return std::abs(left - below[0]) <= 1.5F; }))
      return std::nullopt;
    return starts_flush(next) && !p::PARA_LIST_CHAR().is_match(text) ? std::optional<std::size_t>(at)
                                                                     : std::nullopt;
  }
  return std::nullopt;
}

void join_run_ons(std::vector<Paragraph>& page, std::vector<bool> passed_over) {
  passed_over.resize(page.size(), false);
  for (std::size_t k = 0; k < page.size(); ++k) {
    if (passed_over[k]) continue;
    for (;;) {
      const auto m = continuation_of(page[k], page, k + 1, passed_over);
      if (!m) break;
      join_paragraphs(page[k], page[*m], JoinedBoxes::Apart, false);
      page.erase(page.begin() + static_cast<std::ptrdiff_t>(*m));
      passed_over.erase(passed_over.begin() + static_cast<std::ptrdiff_t>(*m));
    }
  }
}

}  // namespace lexavo::stages
