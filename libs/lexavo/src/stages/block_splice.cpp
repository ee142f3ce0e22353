#include "lexavo/stages/block_splice.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include "fixed_pattern.hpp"
#include "lexavo/stages/font_names.hpp"
#include "lexavo/stages/formula_numbers.hpp"
#include "lexavo/stages/heading_lines.hpp"
#include "lexavo/stages/line_indents.hpp"
#include "lexavo/stages/patterns.hpp"
#include "lexavo/stages/serial_number.hpp"
#include "utils/utf8.hpp"

namespace lexavo::stages {
namespace {

namespace p = patterns;
LEXAVO_FIXED_PATTERN(ENDS_WITH_COMMA, R"([,，、]$)")
// A footnote's mark set close against its first word: "2The council", "3A register", "†We".
LEXAVO_FIXED_PATTERN(NOTE_MARK_OPENING, R"(^(?:\d{1,2}|[∗†‡§¶*])[A-Z])")

std::int32_t trunc_i32(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0F) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0F) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}
float ten(float v) { return 10.0F * static_cast<float>(trunc_i32(v / 10.0F + 0.5F)); }
double nint(double v) { return std::round(v); }

FBox last_box_of(const pipeline::Paragraph& q) { return q.meta.bbox.empty() ? FBox{0, 0, 0, 0} : q.meta.bbox.back(); }

std::string_view last_char(std::string_view s) {
  if (s.empty()) return s;
  std::size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return s.substr(i);
}

// The byte offset, moved back to the start of its character.
std::size_t char_boundary(std::string_view s, std::size_t at) {
  at = std::min(at, s.size());
  while (at > 0 && at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) --at;
  return at;
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// The last `chars` characters of a text.
std::string_view tail(std::string_view s, std::size_t chars) {
  std::size_t at = s.size();
  while (at > 0 && chars > 0) {
    --at;
    if ((static_cast<unsigned char>(s[at]) & 0xC0) != 0x80) --chars;
  }
  return s.substr(at);
}

// What the splice reads of the paragraph being built, kept up to date as fragments are
// appended: recomputing it from the whole paragraph per fragment grows with the square.
struct BuiltText {
  std::string text;  // get_raw_text of the paragraph
  std::size_t spans = 0;
  bool has_chinese = false;
  std::uint64_t english_words = 0;  // words once leader runs are removed
  std::uint64_t chinese_chars = 0;  // characters other than white space
  bool left_bracket = false, right_bracket = false;

  void start(const pipeline::Paragraph& p) {
    *this = BuiltText{};
    append(p);
  }
  void append(const pipeline::Paragraph& p) {
    if (p.spans.empty()) return;
    const std::string raw = p.get_raw_text();
    if (spans) text += ' ';
    text += raw;
    spans += p.spans.size();
    has_chinese = has_chinese || patterns::CHINESE_CHAR().is_match(raw);
    english_words += white_space_words(patterns::TEXT_FILTER_ENG().replace_all(raw, ""));
    chinese_chars += utils::utf8::char_count(patterns::TEXT_FILTER_CH().replace_all(raw, ""));
    left_bracket = left_bracket || patterns::LEFT_BRACKETS().is_match(raw);
    right_bracket = right_bracket || patterns::RIGHT_BRACKETS().is_match(raw);
  }
  // `FeatureExtractor::get_word_len` of the paragraph.
  std::uint64_t word_len() const { return has_chinese ? chinese_chars : english_words; }
};

// A bullet opens the text: one of Unicode's, or a symbol font's glyph that its font maps
// to the private use area (a dingbat font's bullets, arrows and ticks, U+F000-U+F0FF),
// past the spaces of such a font (U+F020), which draw nothing.
bool opens_with_bullet(std::string_view text) {
  const auto chars = utils::utf8::to_u32(utils::utf8::trim(text).substr(0, 16));
  const auto first = std::find_if(chars.begin(), chars.end(), [](char32_t c) {
    return c != U'\uF020' && !u_isUWhiteSpace(static_cast<UChar32>(c));
  });
  return first != chars.end() && (std::u32string_view(U"•●○◼▪◦‣").find(*first) != std::u32string_view::npos ||
                                  (*first >= 0xF000 && *first <= 0xF0FF));
}

// A note's mark in brackets opens the text, set off by a space: "(*)", "(**)", "(†)".
bool opens_with_bracketed_mark(std::string_view text) {
  const auto chars = utils::utf8::to_u32(utils::utf8::trim(text).substr(0, 24));
  if (chars.size() < 4 || chars.front() != U'(') return false;
  std::size_t k = 1;
  while (k < chars.size() && std::u32string_view(U"*∗†‡§").find(chars[k]) != std::u32string_view::npos) ++k;
  return k > 1 && k + 1 < chars.size() && chars[k] == U')' && u_isUWhiteSpace(static_cast<UChar32>(chars[k + 1]));
}

// The text holds a relation a formula states: "=", "≤", "≥", "≈", "≠" or "≡".
bool holds_relation(std::string_view text) {
  const auto chars = utils::utf8::to_u32(text);
  return std::any_of(chars.begin(), chars.end(),
                     [](char32_t c) { return std::u32string_view(U"=≤≥≈≠≡").find(c) != std::u32string_view::npos; });
}

// The first letter, past the marks that open the text (a quotation's “, a bracket, a
// table's "#N"), is a capital.
bool opens_capital_past_marks(std::string_view text) {
  for (const char32_t c : utils::utf8::to_u32(utils::utf8::trim(text).substr(0, 16))) {
    if (u_ispunct(static_cast<UChar32>(c))) continue;
    return u_isupper(static_cast<UChar32>(c));
  }
  return false;
}

// The first letter past opening brackets and quotation marks is a small one (a line of
// code opening with a backslash or "#" is no sentence's rest).
bool opens_lower_past_marks(std::string_view text) {
  for (const char32_t c : utils::utf8::to_u32(utils::utf8::trim(text).substr(0, 16)))
    if (std::u32string_view(U"([{\"'“‘«").find(c) == std::u32string_view::npos) return u_islower(static_cast<UChar32>(c));
  return false;
}

// An item's mark standing alone before its text: a bullet or another sign (a symbol
// font's glyph, a dash), or a number or letter closed by a full stop or a bracket ("1.",
// "a)", "(iv)").
bool item_mark(std::string_view text) {
  const auto chars = utils::utf8::to_u32(utils::utf8::trim(text));
  if (chars.empty() || chars.size() > 5) return false;
  const auto first = static_cast<UChar32>(chars.front());
  if (!u_isalnum(first) && first != U'(') return chars.size() == 1;
  const char32_t last = chars.back();
  if (last != U'.' && last != U')') return false;
  return std::all_of(chars.begin(), chars.end() - 1, [](char32_t c) { return u_isalnum(static_cast<UChar32>(c)) || c == U'('; });
}

// One letter or sign of a formula that a math font need not set: a Greek letter (upright
// capitals come from the text font) or a mathematical symbol.
bool lone_math_letter(std::string_view text) {
  const auto chars = utils::utf8::to_u32(utils::utf8::trim(text));
  if (chars.size() != 1) return false;
  const auto c = static_cast<UChar32>(chars.front());
  UErrorCode error = U_ZERO_ERROR;
  return u_charType(c) == U_MATH_SYMBOL || uscript_getScript(c, &error) == USCRIPT_GREEK;
}

bool is_visual(pipeline::ParagraphType t) {
  return t == pipeline::ParagraphType::Table || t == pipeline::ParagraphType::Image ||
         t == pipeline::ParagraphType::Formula;
}

// Line `i` is set in from the printed line under it by a first-line indent (the usual one
// of the block where it has one): at the top of a column nothing above shows the indent.
bool set_in_from_next_line(const std::vector<pipeline::Paragraph>& ps, std::size_t i,
                           const std::optional<float>& usual_indent) {
  const FBox& line = ps[i].meta.bbox.front();
  for (std::size_t j = i + 1; j < ps.size(); ++j) {
    if (ps[j].paragraph_type != pipeline::ParagraphType::Text || ps[j].meta.bbox.empty()) continue;
    const FBox& next = ps[j].meta.bbox.front();
    if (same_line(ps[j - 1].meta.bbox.back(), next)) continue;
    if (!(next[1] > line[1] && next[0] < line[2] && line[0] < next[2])) return false;
    const float d = line[0] - next[0];
    return d > 1.5F && d < 30.0F && (!usual_indent || std::abs(d - *usual_indent) <= 1.0F);
  }
  return false;
}

// The gap under fragment `i` to the next printed line: a mark raised in a smaller size
// over that line ("km s⁻¹") stands closer to it and is passed.
std::optional<float> gap_to_next_line(const std::vector<pipeline::Paragraph>& ps, const std::vector<float>& gaps,
                                      std::size_t i) {
  if (i + 1 >= gaps.size()) return std::nullopt;
  const float size = ps[i].get_avg_font_size().value_or(0.0F);
  std::size_t j = i + 1;
  while (j + 1 < ps.size() && ps[j].paragraph_type == pipeline::ParagraphType::Text &&
         ps[j].get_avg_font_size().value_or(size) < size - 1.5F)
    ++j;
  if (j == i + 1 || ps[j].meta.bbox.empty()) return gaps[i + 1];
  return ps[j].meta.bbox.front()[1] - ps[i].meta.bbox.front()[3];
}

// The right edge of the printed line that fragment `i` ends: pieces of a formula set
// smaller just under that line and within it (a sum's limits, "l=1") end no line of their
// own. Pieces elsewhere (line numbers in the margin, left of `text_left` where the
// block's lines in that size start) are lines of their own.
float line_end_right(const std::vector<pipeline::Paragraph>& ps, std::size_t i, float line_size, float text_left) {
  const auto small = [&](std::size_t k) {
    return ps[k].paragraph_type == pipeline::ParagraphType::Text && !ps[k].meta.bbox.empty() &&
           ps[k].get_avg_font_size().value_or(line_size) < line_size - 1.5F;
  };
  std::size_t line = i;
  while (line > 0 && small(line)) --line;
  if (line == i || small(line) || ps[line].meta.bbox.empty()) return last_box_of(ps[i])[2];
  const FBox text = last_box_of(ps[line]);
  const float height = text[3] - text[1];
  for (std::size_t k = line + 1; k <= i; ++k) {
    const FBox piece = ps[k].meta.bbox.front();
    const bool under = piece[1] >= text[1] + 0.5F * height && piece[1] <= text[3] + height;
    const bool within = piece[0] >= text_left && last_box_of(ps[k])[2] <= text[2];
    if (!under || !within) return last_box_of(ps[i])[2];
  }
  return text[2];
}

// The first word of `next` had no room at the end of the line before it, which ends at
// `line_end` in a column whose lines reach `right`: a ragged line that the word after it
// was too long to finish is full, however short of the edge it stops. The word's width
// is taken at the line's mean width per character, with a space before it.
bool no_room_for_first_word(const pipeline::Paragraph& next, std::string_view next_text, float line_end, float right) {
  const auto chars = utils::utf8::to_u32(utils::utf8::trim(next_text));
  if (chars.empty() || next.meta.bbox.size() != 1) return false;
  const FBox& box = next.meta.bbox.front();
  const float per_char = (box[2] - box[0]) / static_cast<float>(chars.size());
  std::size_t word = 0;
  while (word < chars.size() && !u_isUWhiteSpace(static_cast<UChar32>(chars[word]))) ++word;
  return line_end + per_char * static_cast<float>(word + 1) > right;
}

// Three quarters of its pieces open with a letter: words, where a chart's ticks or a
// table's row open with figures ("0 50 100", "G5H 0.5 0.25").
bool mostly_words(std::string_view text) {
  const auto openings = piece_openings(text);
  return openings.pieces > 0 && 4 * openings.letters >= 3 * openings.pieces;
}

// Per fragment, the display formula over several lines it is a piece of (as `roles`
// tell), else -1.
std::vector<std::int64_t> stacked_formulas(const std::vector<FormulaRole>& roles) {
  std::vector<std::int64_t> formula(roles.size(), -1);
  for (std::size_t k = 0; k < roles.size(); ++k) formula[k] = roles[k].formula;
  // What is read between two pieces of one formula is of it too (a matrix's row set
  // further from its neighbours than a fraction's lines are).
  std::size_t last = 0;
  for (std::size_t k = 0; k < formula.size(); ++k) {
    if (formula[k] < 0) continue;
    if (formula[last] == formula[k])
      std::fill(formula.begin() + static_cast<std::ptrdiff_t>(last), formula.begin() + static_cast<std::ptrdiff_t>(k),
                formula[k]);
    last = k;
  }
  return formula;
}

// A run of three letters or more: a word, where a formula's piece holds letters one by
// one ("1 + |x|γ", "4γ").
bool holds_word(std::string_view text) {
  std::size_t run = 0;
  for (const char32_t c : utils::utf8::to_u32(text)) {
    run = u_isalpha(static_cast<UChar32>(c)) ? run + 1 : 0;
    if (run >= 3) return true;
  }
  return false;
}

// `B` goes on the line of `A` after it: right of it (touching allowed) and level with it.
bool further_along(const FBox& A, const FBox& B) { return B[0] >= A[2] - 1.0F && B[1] < A[3] && A[1] < B[3]; }

// Per fragment, the fragment whose line it is stacked in, else -1: a few words of a
// formula (in a math font, set smaller than the line, or letters one by one) above or
// below a line within two of its heights (a fraction's numerator or denominator, a label
// over an arrow), read between that line's part left of it and the line's part right of
// it, starting within three ems of the part before it. Such pieces belong to the line
// they stand in.
std::vector<std::int64_t> stacked_in_lines(const std::vector<pipeline::Paragraph>& ps) {
  constexpr std::size_t kReach = 3;  // fragments looked at after the piece for the line's rest
  std::vector<std::int64_t> line(ps.size(), -1);
  auto text = [&](std::size_t k) {
    return ps[k].paragraph_type == pipeline::ParagraphType::Text && !ps[k].meta.bbox.empty();
  };
  for (std::size_t i = 1; i + 1 < ps.size(); ++i) {
    if (!text(i) || ps[i].meta.bbox.size() != 1 || white_space_words(ps[i].get_raw_text()) > 6) continue;
    // The line's part read right before the piece, or before the pieces stacked ahead of it.
    const std::size_t a = line[i - 1] >= 0 ? static_cast<std::size_t>(line[i - 1]) : i - 1;
    if (!text(a)) continue;
    const FBox& cur = ps[i].meta.bbox.front();
    const FBox A = last_box_of(ps[a]);
    const float h = A[3] - A[1];
    const float em = ps[a].get_avg_font_size().value_or(h);
    const bool of_formula = ps[i].get_avg_font_size().value_or(em) < em - 0.5F || is_math_font(ps[i].font_name) ||
                            !holds_word(ps[i].get_raw_text());
    if (!of_formula || further_along(A, cur) || cur[0] < A[2] - 1.0F || cur[0] > A[2] + 3.0F * em ||
        cur[1] > A[3] + 2.0F * h || cur[3] < A[1] - 2.0F * h)
      continue;
    for (std::size_t b = i + 1; b < ps.size() && b <= i + kReach; ++b) {
      if (!text(b) || !further_along(A, ps[b].meta.bbox.front())) continue;
      if (ps[b].meta.bbox.front()[0] >= cur[2] - 1.0F) line[i] = static_cast<std::int64_t>(a);
      break;
    }
  }
  return line;
}

}  // namespace

bool opens_with_bullet(const pipeline::Paragraph& p) {
  if (opens_with_bullet(p.get_raw_text())) return true;
  for (const auto& span : p.spans)
    if (!utils::utf8::trim(span.text).empty()) return draws_pictures(span.font_name.value_or(p.font_name));
  return false;
}

bool lone_item_mark(const pipeline::Paragraph& p) {
  const std::string text = p.get_raw_text();
  const auto chars = utils::utf8::to_u32(utils::utf8::trim(text));
  std::size_t shown = 0;
  for (const char32_t c : chars) shown += !u_isUWhiteSpace(static_cast<UChar32>(c));
  // One bullet, whatever font draws it (TeX sets its bullet in a math font), or two codes
  // of a font of pictures for one mark ("hh"). A closed number ("(1)") is left out: a
  // formula's number ending its row would head the line across the gutter.
  return (shown == 1 || (shown == 2 && !is_math_font(p.font_name))) && opens_with_bullet(p);
}

void join_paragraphs(pipeline::Paragraph& merged, const pipeline::Paragraph& cur, JoinedBoxes boxes,
                     bool cross_page) {
  const std::int32_t last_page = merged.first_page();
  merged.spans.insert(merged.spans.end(), cur.spans.begin(), cur.spans.end());
  auto& M = merged.meta.bbox;
  const auto& C = cur.meta.bbox;
  const FBox m_last = M.back();
  const bool right_and_above = C.front()[0] > m_last[2] && m_last[1] > C.front()[3];
  if (boxes == JoinedBoxes::United && !right_and_above) {
    auto pick_min = [](float a, float b) { return std::isnan(a) ? b : std::min(a, b); };
    auto pick_max = [](float a, float b) { return std::isnan(a) ? b : std::max(a, b); };
    M.back() = {pick_min(m_last[0], C.front()[0]), pick_min(m_last[1], C.front()[1]),
                pick_max(m_last[2], C.front()[2]), pick_max(m_last[3], C.front()[3])};
  } else {
    M.insert(M.end(), C.begin(), C.end());
  }
  merged.meta.page_no =
      cross_page ? std::vector<std::int32_t>{last_page, cur.first_page()} : std::vector<std::int32_t>{last_page};
}

bool sentence_goes_on(std::string_view before, std::string_view after) {
  return !p::END_PUNCT().is_match(last_char(utils::utf8::trim(before))) && opens_lower_past_marks(after);
}

bool line_goes_on_below(const pipeline::Paragraph& above, const pipeline::Paragraph& below) {
  if (above.meta.bbox.empty() || below.meta.bbox.empty()) return false;
  const FBox a = last_box_of(above), b = below.meta.bbox.front();
  const float size = above.get_avg_font_size().value_or(0.0F);
  return std::abs(b[0] - a[0]) <= 1.5F && b[1] >= a[3] - 0.5F && b[1] - a[3] < size &&
         std::abs(below.get_avg_font_size().value_or(0.0F) - size) < 0.5F &&
         sentence_goes_on(above.get_raw_text(), below.get_raw_text());
}

std::vector<pipeline::Paragraph> BlockSplice::pdf_block_splice(const std::vector<pipeline::Paragraph>& ps,
                                                               bool cross_page,
                                                               std::vector<FormulaRole> roles) const {
  std::vector<pipeline::Paragraph> output;
  const std::size_t n = ps.size();
  if (n == 0) return output;
  if (roles.size() != n) {
    roles.assign(n, FormulaRole{});
    for (std::size_t k = 0; k < n; ++k) roles[k].number = is_formula_number(ps[k]);
  }
  const FBox R{0, 0, ps.front().meta.page_width, ps.front().meta.page_height};
  const auto gaps = line_gaps(ps);
  const auto stats = extractor.line_group_feats(ps);
  const auto line_starts = cross_page ? std::vector<LineStart>(n, LineStart::Other) : hanging_indents(ps);
  const auto usual_indent = cross_page ? std::nullopt : paragraph_indent(ps);
  const auto quoted = cross_page ? std::vector<int>(n, -1) : quotations(ps);
  const auto formula = cross_page ? std::vector<std::int64_t>(n, -1) : stacked_formulas(roles);
  const auto stacked = cross_page ? std::vector<std::int64_t>(n, -1) : stacked_in_lines(ps);
  float block_left = std::numeric_limits<float>::max();
  for (const auto& q : ps)
    if (q.paragraph_type == pipeline::ParagraphType::Text) block_left = std::min(block_left, q.meta.bbox.front()[0]);
  // Where the block's lines of each size start.
  std::map<float, float> size_lefts;
  for (const auto& q : ps)
    if (q.paragraph_type == pipeline::ParagraphType::Text && !q.meta.bbox.empty()) {
      const float size = q.get_avg_font_size().value_or(0.0F);
      const auto [at, fresh] = size_lefts.emplace(size, q.meta.bbox.front()[0]);
      if (!fresh) at->second = std::min(at->second, q.meta.bbox.front()[0]);
    }
  // Set ragged right: fewer than half of its lines of words end within a quarter em of its
  // right edge (a justified block's lines reach it but for its paragraphs' last ones).
  float block_right = std::numeric_limits<float>::lowest();
  for (const auto& q : ps)
    if (q.paragraph_type == pipeline::ParagraphType::Text) block_right = std::max(block_right, last_box_of(q)[2]);
  std::size_t word_lines = 0, reaching = 0;
  for (const auto& q : ps) {
    if (q.paragraph_type != pipeline::ParagraphType::Text || white_space_words(q.get_raw_text()) < 5) continue;
    ++word_lines;
    reaching += last_box_of(q)[2] >= block_right - 0.25F * q.get_avg_font_size().value_or(10.0F);
  }
  const bool ragged_right = word_lines >= 3 && 2 * reaching < word_lines;
  std::vector<std::optional<std::string>> serials;
  std::vector<std::string> present;  // the texts present in `serials`, kept alongside
  BuiltText built;                   // of the last output paragraph
  float column_left = -1.0F, column_right = -1.0F;
  FBox first_line{0, 0, 0, 0};  // the first fragment of the last output paragraph
  // The edge an item's lines hang at: where the text after its mark starts on its first
  // line, or where its second line starts under the mark.
  std::optional<float> item_text_left;
  auto gap_at = [&](std::size_t k) { return k < gaps.size() ? gaps[k] : -1.0F; };

  std::optional<Feature> previous_feature;  // of ps[i - 1]: each fragment's features are measured once
  for (std::size_t i = 0; i < n; ++i) {
    const auto& cur = ps[i];
    const FBox cur_box = last_box_of(cur);
    const Feature prev_feature = i > 0 ? std::move(*previous_feature) : Feature{};
    previous_feature = extractor.single_paragraph_feats(cur, R);
    const Feature& feature = *previous_feature;
    const std::string cur_text = cur.get_raw_text();
    const auto serial = get_serial_number_from_paragraph_new(cur_text, present);

    if (is_visual(cur.paragraph_type)) {
      output.push_back(cur);
      built.start(cur);
      serials.emplace_back();
      continue;
    }
    auto start_new = [&] {
      output.push_back(cur);
      built.start(cur);
      if (serial.end < 0 || static_cast<std::size_t>(serial.end) > cur_text.size()) {
        serials.emplace_back();
      } else {
        serials.emplace_back(cur_text.substr(0, char_boundary(cur_text, static_cast<std::size_t>(serial.end))));
        present.push_back(*serials.back());
      }
      column_left = cur_box[0];
      column_right = cur_box[2];
      first_line = cur.meta.bbox.front();
      item_text_left.reset();
    };
    if (i == 0) {
      start_new();
      continue;
    }

    const auto& prev = ps[i - 1];
    const auto& last = output.back();
    const std::string prev_text = prev.get_raw_text();
    const std::string& last_text = built.text;
    const FBox prev_box = last_box_of(prev), last_box = last_box_of(last);
    const auto pair = extractor.feats_between_paragraphs(prev_feature, feature);
    const std::optional<float> next_gap = gap_to_next_line(ps, gaps, i);
    const std::uint64_t last_word_len = built.word_len();
    const float cur_gap = gap_at(i), prev_gap = gap_at(i - 1);
    const float cur_size = cur.get_avg_font_size().value_or(0.0F);
    float text_left = std::numeric_limits<float>::max();
    for (auto k : size_lefts)
      if (std::abs(k.first - cur_size) < 1.5F) text_left = std::min(text_left, k.second);
    const float prev_right = line_end_right(ps, i - 1, cur_size, text_left);
    const float prev_right_ref = std::max(prev_right, ten(prev_right));
    const float width_ref = std::max(feature.width, ten(prev_box[2] - prev_box[0]));
    const float min_dist = pair.min_dist ? static_cast<float>(*pair.min_dist) : 0.0F;
    const float indent = cur_box[0] - column_left;
    const float hgap = prev_box[2] < cur_box[0] ? cur_box[0] - prev_box[2] : -1.0F;
    const bool new_column = pair.new_column, is_same_line = pair.is_same_line;
    const bool page_changed = cur.meta.page_no != last.meta.page_no;
    const bool prev_list_mark = p::PARA_LIST_CHAR().is_match(prev_text);
    const bool cur_bold = cur.get_bold(), prev_bold = prev.get_bold();
    const bool cur_has_chinese = p::CHINESE_CHAR().is_match(cur_text);
    const bool last_is_reference = p::RF_NAME().is_match(last_text), cur_is_reference = p::RF_NAME().is_match(cur_text);
    const bool cur_has_url_chars = p::PART_URL().is_match(cur_text);
    // End-anchored tests look at the text's end only.
    const bool last_ends_sentence = p::END_PUNCT().is_match(last_char(utils::utf8::trim(last_text)));
    const bool prev_ends_before_number = prev_feature.ends_before_number;
    const float line_width = static_cast<float>(stats.max_line_width.at(i - 1));
    const float line_words = static_cast<float>(stats.max_word_count.at(i - 1));
    const float line_right = static_cast<float>(stats.max_right_edge.at(i - 1));

    bool full_line;
    if ((min_dist > 60 && !page_changed) || (cur_box[2] < prev_box[0] && hgap > 60 && !page_changed)) {
      full_line = false;
    } else if (nint(prev_right_ref) >= nint(static_cast<double>(line_right) * 0.95) || (min_dist < 60 && new_column)) {
      full_line = true;
    } else {
      full_line = min_dist < 3;
    }
    // Mid-sentence, a line of running text (words across most of the block's width) that
    // the next line's first word would not have fitted on is full.
    if (!full_line && !last_ends_sentence && !new_column && !page_changed && !is_same_line &&
        white_space_words(prev_text) >= 6 && prev_box[2] - prev_box[0] >= 0.75F * line_width &&
        pair.font_size_diff && std::abs(*pair.font_size_diff) < 0.5 && cur_box[1] > prev_box[1] &&
        no_room_for_first_word(cur, cur_text, prev_right, line_right))
      full_line = true;
    // A number at the start of a line that follows a full line of text (not a heading's
    // bold or larger one) ending in a word belongs
    // to the sentence ("Duffy / (2004) tried", "reaches / 75% F-score", "in Table / 1.
    // This"): a serial opens a paragraph only where the text before it has ended (after
    // a full stop, or a page number as in a table of contents).
    const auto last_letter = utils::utf8::to_u32(last_char(utils::utf8::trim(last_text)));
    const bool runs_on = full_line && !is_same_line && !prev_bold && !cur_bold && white_space_words(prev_text) >= 6 &&
                         pair.font_size_diff && std::abs(*pair.font_size_diff) < 0.5 && !last_letter.empty() &&
                         u_isalpha(static_cast<UChar32>(last_letter.front()));

    // Signals of a new paragraph.
    const bool numbered = serial.serial && !feature.serial_confusable && !prev_ends_before_number && !runs_on;
    bool serial_then_space = false;
    if (serial.serial && !runs_on && serial.end >= 0 && static_cast<std::size_t>(serial.end) < cur_text.size()) {
      const auto chars = utils::utf8::to_u32(cur_text);
      const auto at = static_cast<std::size_t>(serial.end);
      serial_then_space = at < chars.size() && chars[at] == U' ';
    }
    const bool gap_jump = prev_gap == 0 || (cur_gap > 0 && prev_gap > 0 &&
                                            std::abs(cur_gap - prev_gap) / prev_gap > 1.0F && prev_gap >= 0.5F);
    bool gap_break;
    if (next_gap && *next_gap > 1.0F && cur_gap - *next_gap > 3.0F) {
      gap_break = true;
    } else if ((prev_gap != 0 && std::abs((cur_gap - prev_gap) / prev_gap) < 0.15F) ||
               std::ceil(prev_gap) >= std::floor(cur_gap) ||
               (next_gap.value_or(0.0F) > 0 && std::abs(cur_gap - next_gap.value_or(0.0F)) < 0.5F) ||
               prev_box[2] > line_right * 0.95F || width_ref > line_width * 0.9F ||
               (ENDS_WITH_COMMA().is_match(last_char(last_text)) &&
                static_cast<float>(last_word_len) >= line_words * 0.6F)) {
      gap_break = false;
    } else {
      gap_break = cur_gap > 0 ? cur_gap >= 0.5F : true;
    }
    const bool not_full_line = !full_line;
    const bool short_last =
        !(static_cast<float>(last_word_len) + 2 >= line_words * 0.5F) && !page_changed && prev_text.size() < 81;
    bool indented = false;
    if (!new_column && !page_changed && (feature.is_list_item || cur_is_reference || column_left < cur_box[0] - 1) &&
        !(indent > 0 && !(feature.is_list_item || cur_is_reference || last_ends_sentence || indent >= 30))) {
      const bool a = (serials.empty() || !serials.back()) && (!prev_list_mark || feature.is_list_item) &&
                     (!last_is_reference || cur_box[0] - last_box[0] < 5);
      bool confirm = false;
      if (a) {
        confirm = true;
      } else if (std::abs(indent) < 30 && last_ends_sentence) {
        confirm = column_right - prev_box[2] > 20;
      } else {
        confirm = std::abs(indent) >= 30;
      }
      // Set in by another amount than the block's paragraphs are: no first-line indent. The
      // amount is measured from the block's left edge and from its column's (a block can
      // hold two columns; the right-hand one's lines start at its own edge).
      const bool odd_indent = usual_indent && std::abs(indent) < 30 && !feature.is_list_item &&
                              !opens_with_bullet(cur) && !cur_is_reference &&
                              std::abs(cur_box[0] - block_left - *usual_indent) > 1.0F &&
                              std::abs(indent - *usual_indent) > 1.0F;
      // An item's line at the edge its text hangs at is set in from the item's mark, not
      // from its text: the item goes on (a caption there is a table's under its rows).
      const bool at_item_text =
          item_text_left && std::abs(cur_box[0] - *item_text_left) <= 1.5F && !p::IMG_MATCHER().is_match(cur_text);
      if (confirm && !odd_indent && !at_item_text) {
        indented = true;
        if (line_width != 0 && std::abs(indent) / line_width < 0.15F && !last_text.empty()) {
          const auto c = last_char(last_text);
          if (built.has_chinese) {
            indented = c == "。" || c == "．";
          } else {
            indented = c != "-" && c != "、" && c != "，" && c != "；";
          }
        }
      }
    }
    // A line that opens with a footnote's mark, after a line that ended its sentence or
    // in a smaller size than that line (the foot of a column under the text), starts the
    // next footnote: footnotes stand one right under another with no gap.
    const bool note_mark = !is_same_line && NOTE_MARK_OPENING().is_match(cur_text) &&
                           (last_ends_sentence || (pair.font_size_diff && *pair.font_size_diff >= 1.0));
    // A sentence that ends the last column and a line that opens the next one set in.
    const bool column_opens_indented =
        new_column && !page_changed && last_ends_sentence && set_in_from_next_line(ps, i, usual_indent);
    const bool bold_numbered_run = prev_bold && !serials.empty() && serials.back() && feature.starts_upper;
    const bool toc_line = p::CATALOGUE_SERIAL().is_match(tail(last_text, 16));
    // An indent means something only within one column: a paragraph that runs on from
    // the right-hand column to the next page's left-hand one is not indented by the move.
    const bool in_column = !(column_right < cur_box[0] || cur_box[2] < column_left);
    // A page whose first line opens a list item with a bullet starts a paragraph with it,
    // and so does one whose first letter past its opening marks is a capital after a
    // sentence's end (a quotation, a table's "#N" head).
    const bool page_opens_capital = page_changed && last_ends_sentence && opens_capital_past_marks(cur_text);
    const bool page_restart =
        page_changed && ((pair.font_size_diff && *pair.font_size_diff > 3) || pair.font_name_diff || cur_bold ||
                         feature.starts_upper || opens_with_bullet(cur) || (in_column && std::abs(indent) > 10) ||
                         page_opens_capital);
    // A short line in a heading's font (bold beside a regular line, or larger by a point)
    // that ends no sentence, after a sentence's end, opens what follows whatever the gap:
    // a heading set close under the paragraph before it.
    const float prev_size = prev.get_avg_font_size().value_or(cur_size);
    const bool heading_after_sentence =
        !is_same_line && last_ends_sentence && !cur_has_chinese && cur_box[2] - cur_box[0] < 0.8F * line_width &&
        !p::END_PUNCT().is_match(last_char(utils::utf8::trim(cur_text))) &&
        ((cur_bold && !prev_bold) || cur_size >= prev_size + 1.0F);
    // A bold line under a bold line larger by two points or more: two headings (a brief's
    // title over the heading of its first part), however close.
    const bool heading_under_heading =
        !is_same_line && cur_box[1] > prev_box[1] && cur_bold && prev_bold && prev_size >= cur_size + 2.0F;
    // A bold line of words in capitals under a line that is not bold opens what follows,
    // whatever the line above ends with: a heading (under a short report's head atop its
    // page, which a wider head would otherwise carry on into it).
    const bool capitals_heading = !is_same_line && cur_box[1] > prev_box[1] && cur_bold && !prev_bold &&
                                  white_space_words(cur_text) >= 2 && all_capitals(cur_text);
    // A line that opens with a bullet opens an item.
    const bool bullet_line = !is_same_line && opens_with_bullet(cur);
    const bool breaks = bullet_line || numbered || serial_then_space || gap_jump || gap_break || not_full_line || short_last ||
                        indented || bold_numbered_run || toc_line || page_restart || note_mark ||
                        column_opens_indented || heading_after_sentence || heading_under_heading || capitals_heading;

    // Signals that the text runs on.
    const bool serial_after_di = serial.serial && ends_with(last_text, "第");
    // A bracket left open ("<" of a comparison in a listing) carries the text on, though
    // not into a bold line atop the next page after text that is not: a heading.
    const bool open_bracket = built.left_bracket && !built.right_bracket && !(page_changed && cur_bold && !prev_bold);
    const std::uint64_t cur_words = white_space_words(cur_text);
    // A caption and a line beside it across a column gap (wider than a word space: most
    // of an em) are two columns' text, not one line: never joined. A word that ends within
    // the column the caption's lines already span is the caption's own, set apart by the
    // wide spaces of a justified narrow line (a caption in the margin).
    const float em = feature.font_size > 0 ? feature.font_size : 10.0F;
    const bool within_column = cur_box[0] >= column_left && cur_box[2] <= column_right + 1.0F;
    const bool caption_beside = (p::IMG_MATCHER().is_match(last_text) || p::IMG_MATCHER().is_match(cur_text)) &&
                                hgap >= 0.8F * em && !within_column;
    // A formula's number goes with the formula it stands level with, however far right,
    // and so does a letter of the formula set in the text font beside a piece set in a
    // math font (a fraction's numerator Ξ beyond the numerator n + 1 before it). A bullet
    // a math font draws on a line of its own opens an item, no formula's piece.
    const bool inline_fragment = (feature.is_math_font && cur_words <= 14 && !bullet_line) ||
                                 (hgap < 60 && is_same_line && !caption_beside) || (is_same_line && roles[i].number) ||
                                 (is_same_line && is_math_font(prev.font_name) && lone_math_letter(cur_text));
    bool short_continuation;
    if (feature.rotation == 0 &&
        (feature.starts_upper || feature.is_list_item || opens_with_bullet(cur) || serial.serial ||
         cur_is_reference || note_mark || page_opens_capital)) {
      short_continuation = false;
    } else if (cur_words > 9) {
      short_continuation = false;
    } else if (last_ends_sentence && !cur_has_chinese) {
      short_continuation = column_right - prev_box[2] <= 20;
    } else {
      short_continuation = !cur_has_chinese;
    }
    bool trailing_joiner = ends_with(prev_text, ",") || ends_with(prev_text, "-") || ends_with(prev_text, "，") ||
                           ends_with(prev_text, "、") || ends_with(prev_text, "的");
    if (!trailing_joiner && cur_has_url_chars) {
      const auto chars = utils::utf8::to_u32(prev_text);
      const auto tail =
          utils::utf8::from_u32(std::u32string_view(chars).substr(chars.size() > 20 ? chars.size() - 20 : 0));
      trailing_joiner = tail.find("http") != std::string::npos && cur_text.find("http") == std::string::npos;
    }
    // A caption's label on a line of its own ("TABLE I", "Fig. 3.") runs on into its text.
    const bool caption_label = p::IMG_MATCHER().is_match(last_text) && white_space_words(last_text) <= 2;
    // The line under a bullet item's first line, set in under the item's text and opening
    // with no mark of its own, goes on with the item whatever it opens with ("[20, 2] and
    // its variant"); a sub-item opens with a dash or a number. So does the line under a
    // note opening with its mark in brackets ("(*)"), whose text a tab sets further in.
    const auto cur_first = utils::utf8::to_u32(utils::utf8::trim(cur_text).substr(0, 4));
    const bool cur_opens_dash = !cur_first.empty() && std::u32string_view(U"–—-").find(cur_first.front()) !=
                                                          std::u32string_view::npos;
    const float item_left = last.meta.bbox.front()[0];
    const bool after_first_line = prev_box[1] < first_line[3] && first_line[1] < prev_box[3];
    const bool bracketed_mark = opens_with_bracketed_mark(last_text);
    const bool hangs_under_item =
        !new_column && !page_changed && full_line && after_first_line && !built.has_chinese && !cur_has_chinese &&
        (opens_with_bullet(last) || bracketed_mark) && !opens_with_bullet(cur) && !cur_opens_dash && !serial.serial &&
        cur_box[0] - item_left > 3.0F && cur_box[0] - item_left < (bracketed_mark ? 45.0F : 30.0F);
    // The line under a paragraph's first line that opens with a bold lead-in ("Example:",
    // "Note:"), regular, set in under the lead-in's text (no further than such a lead-in
    // reaches, six ems) and going on with the sentence of the full line above it, goes on
    // with it: the paragraph hangs its lines at the text after its lead-in. After a label
    // closed by a colon the sentence goes on wherever the line above ends none, whatever
    // letter the line opens with (a noun, as German writes it).
    const std::string_view lead_word = std::string_view(last_text).substr(0, last_text.find(' '));
    const bool labelled = lead_word.size() > 1 && lead_word.back() == ':';
    const bool goes_on = labelled ? !p::END_PUNCT().is_match(last_char(utils::utf8::trim(prev_text)))
                                  : sentence_goes_on(prev_text, cur_text);
    const bool hangs_under_lead_in = !is_same_line && !new_column && !page_changed && full_line &&
                                     after_first_line && prev_bold && !cur_bold && !opens_with_bullet(last) &&
                                     !opens_with_bullet(cur) && !cur_opens_dash && !serial.serial && goes_on &&
                                     cur_box[0] - item_left > 3.0F && cur_box[0] - item_left < 6.0F * em;
    // A line centred under a line as wide as the block's widest, in its size and weight,
    // after no sentence's end, goes on with it: a centred list (a paper's authors) wrapped.
    const bool centred_wrap = !is_same_line && !new_column && !page_changed && !serial.serial &&
                              !last_ends_sentence && cur_bold == prev_bold && pair.font_size_diff &&
                              std::abs(*pair.font_size_diff) < 0.5 && prev_box[2] - prev_box[0] >= 0.9F * line_width &&
                              cur_box[0] > prev_box[0] + em && mostly_words(prev_text) && mostly_words(cur_text) &&
                              middles_meet(prev_box[0], prev_box[2], cur_box[0], cur_box[2]);
    // In a block set ragged right, a line in the same size and weight, at the paragraph's
    // left edge and as close under the line before as its lines stand, that opens in small
    // letters after a line of
    // running text (words across most of the block's width) that ends no sentence goes on
    // with that sentence, however short of the right edge the line before stopped: a ragged
    // line that the setter broke early. A table's cells are narrower, or set apart along
    // their row.
    const bool ragged_run_on = ragged_right && !is_same_line && !new_column && !page_changed && !last_ends_sentence &&
                               white_space_words(prev_text) >= 4 && prev_box[2] - prev_box[0] >= 0.6F * line_width &&
                               !set_as_cells(prev, kCellGapEms) && !set_as_cells(cur, kCellGapEms) &&
                               !gap_jump && !gap_break && cur_box[1] > prev_box[1] && cur_bold == prev_bold &&
                               pair.font_size_diff && std::abs(*pair.font_size_diff) < 0.5 &&
                               cur_box[0] <= column_left + 1.5F && !serial.serial && !feature.is_list_item &&
                               !opens_with_bullet(cur) && !cur_has_chinese && opens_lower_past_marks(cur_text);
    const bool continues = serial_after_di || open_bracket || inline_fragment || short_continuation ||
                           trailing_joiner || caption_label || hangs_under_item || hangs_under_lead_in ||
                           centred_wrap || ragged_run_on;

    bool new_paragraph = (caption_beside && is_same_line) || !(continues || !breaks);
    if (!is_same_line && line_starts[i] != LineStart::Other) new_paragraph = line_starts[i] == LineStart::Entry;
    // A display the sentence before leads into ("defined by the equation"): a short line in
    // the text's size stating a relation, centred in its block or on the page and set in
    // from the block's edge by three ems or more, an em and a quarter or more of space
    // above it and under it (where its block goes on under it). However its sentence goes
    // on, it stands apart. (A table's cells and a list's entries stating values are set
    // smaller or at a tab, not centred.)
    const float display_em = std::max(cur_size, prev_size);
    const float display_centre = (cur_box[0] + cur_box[2]) / 2.0F;
    const bool centred = std::abs(display_centre - (column_left + line_right) / 2.0F) <= 2.0F * display_em ||
                         std::abs(display_centre - cur.meta.page_width / 2.0F) <= 2.0F * display_em;
    const bool display_line = !is_same_line && !new_column && !page_changed && cur_words <= 12 &&
                              white_space_words(last_text) >= 6 && holds_relation(cur_text) &&
                              std::abs(cur_size - prev_size) <= 1.5F && centred &&
                              cur_box[0] - column_left >= 3.0F * display_em && cur_gap >= 1.25F * display_em &&
                              (next_gap.value_or(-1.0F) < 0.0F || *next_gap >= 1.25F * display_em);
    if (display_line) new_paragraph = true;
    // A quotation stands apart from the text around it, and its lines, short of the
    // block's right edge as they are, read as one paragraph unless a list item or a
    // footnote opens.
    // A display formula ends with its number: what follows on another line is text of its own.
    if (!is_same_line && roles[i - 1].number) new_paragraph = true;
    // A display formula set over several lines (a fraction's numerator over its line, the
    // formula's lines, its number after them) is one paragraph of its own, wherever its
    // pieces' lines would part it or run it on into the text.
    if (formula[i] >= 0) new_paragraph = formula[i] != formula[i - 1];
    // A piece stacked in a line goes with it, and so does the rest of that line after it.
    else if (stacked[i] >= 0 ||
             (stacked[i - 1] >= 0 && further_along(last_box_of(ps[static_cast<std::size_t>(stacked[i - 1])]), cur_box)))
      new_paragraph = false;
    if (!is_same_line && quoted[i] != quoted[i - 1]) new_paragraph = true;
    else if (!is_same_line && quoted[i] >= 0)
      new_paragraph = numbered || feature.is_list_item || opens_with_bullet(cur) || note_mark;
    if (new_paragraph) {
      start_new();
      continue;
    }
    // Merge cur into last.
    if (is_same_line || !(column_right < cur_box[0] || cur_box[2] < column_left)) {
      column_left = std::isnan(column_left) ? cur_box[0] : std::min(cur_box[0], column_left);
      column_right = std::isnan(column_right) ? cur_box[2] : std::max(cur_box[2], column_right);
    } else {
      column_left = cur_box[0];
      column_right = cur_box[2];
    }
    // The text after an item's mark, or after a term of a few words in about its size most
    // of an em before it (a description list's option, a command's name; a note in the
    // margin is set smaller), is the edge the item's lines hang at.
    const bool term_at_tab = hgap >= 0.8F * em && white_space_words(built.text) <= 3 &&
                             std::abs(cur_size - prev.get_avg_font_size().value_or(cur_size)) <= 1.5F;
    if ((is_same_line && built.spans == 1 && (item_mark(built.text) || term_at_tab)) || hangs_under_item ||
        hangs_under_lead_in)
      item_text_left = cur_box[0];
    join_paragraphs(output.back(), cur, cross_page ? JoinedBoxes::Apart : JoinedBoxes::United, cross_page);
    built.append(cur);
  }
  return output;
}

}  // namespace lexavo::stages
