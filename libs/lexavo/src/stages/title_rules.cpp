#include "lexavo/stages/title_rules.hpp"

#include <algorithm>
#include <cmath>

#include <unicode/uchar.h>

#include "lexavo/stages/body_font.hpp"
#include "lexavo/stages/feature_extractor.hpp"
#include "lexavo/stages/font_names.hpp"
#include "lexavo/stages/heading_lines.hpp"
#include "lexavo/stages/patterns.hpp"
#include "title_evidence.hpp"
#include "utils/utf8.hpp"

namespace lexavo::stages {
namespace {

namespace p = patterns;
using namespace title_evidence;
using pipeline::Paragraph;
using pipeline::ParagraphType;

const lexavo::Box& first_box(const Paragraph& q) { return q.meta.bbox.front(); }

// As many words as a paragraph of a few sentences holds, where a table's text is shorter.
constexpr std::uint64_t kParagraphWords = 30;

// What the whole document shows about each of its paragraphs, worked out once.
struct Document {
  const std::vector<Paragraph>& paragraphs;
  std::optional<BodyFont> body;
  BesideCaptions beside_caption;
  std::vector<bool> above_cells, among_short;

  explicit Document(const std::vector<Paragraph>& ps) : paragraphs(ps) {
    BodyFontCounter counter;
    for (const auto& q : ps) counter.add(q);
    body = counter.body();
    beside_caption = beside_captions(ps);
    above_cells = over_cells(ps);
    // Only a document with running text shows which short lines stand apart from it.
    among_short = body ? among_short_lines(ps, [this](std::size_t i) { return heading_font_at(i); })
                       : std::vector<bool>(ps.size(), false);
  }

  bool heading_font_at(std::size_t i) const {
    return paragraphs[i].get_bold() || (body && in_heading_font(paragraphs[i], *body, false));
  }
};

// One paragraph, with its page (the paragraphs come grouped by page).
struct Line {
  const Document& doc;
  std::size_t i, page_start, page_end;
  const Paragraph& q;
  std::string text;
  bool short_text;
  float size;

  Line(const Document& d, std::size_t at, std::size_t start, std::size_t end)
      : doc(d), i(at), page_start(start), page_end(end), q(d.paragraphs[at]), text(q.get_raw_text()),
        short_text(is_short_text(text)), size(q.get_avg_font_size().value_or(0.0F)) {}

  bool centred_in_its_column() const { return centred_in_column(doc.paragraphs, i, page_start, page_end); }
};

// --- What the rules are made of -------------------------------------------------------

bool small_font(const Line& l) { return l.size > 0 && l.size < 12; }

// Set centred by the parsing library and by the column it stands in.
bool centred_short_line(const Line& l) {
  return !l.q.spans.empty() && l.q.spans.front().alignment && *l.q.spans.front().alignment == "center" &&
         small_font(l) && l.short_text && l.centred_in_its_column();
}

bool has_bold_span(const Paragraph& q) {
  for (const auto& s : q.spans)
    if (s.bold && *s.bold) return true;
  return false;
}

// Bold or centred in a small font, and no formula.
bool styled(const Line& l) {
  return small_font(l) && !p::FORMULA().is_match(l.text) && (has_bold_span(l.q) || centred_short_line(l));
}

// A running head, a footer or a footnote, set apart from the text and smaller than it.
bool running_line(const Paragraph& q) {
  return q.paragraph_type == ParagraphType::Header || q.paragraph_type == ParagraphType::Footer ||
         q.paragraph_type == ParagraphType::Footnote;
}

// Larger than the paragraphs of the text before and after it, from its first piece on: a
// line of the body's size with a piece in a font of a larger body (a synopsis "▶
// \pdflastobj (read-only integer)" whose name is set in a typewriter font) is larger
// only on average. A running line beside it tells nothing: the only line of a page ("This
// page is intentionally left blank") stands between the page's head and its number, both
// set smaller than the text.
bool above_its_neighbours(const Line& l) {
  const auto& ps = l.doc.paragraphs;
  if (l.i == 0 || l.i + 1 >= ps.size() || !l.short_text || !(l.size < 12)) return false;
  if (running_line(ps[l.i - 1]) || running_line(ps[l.i + 1])) return false;
  const float before = ps[l.i - 1].get_avg_font_size().value_or(-1.0F);
  // The text after it is as large as its first line or as its average, whichever is the
  // larger: a paragraph that takes in a listing set smaller is smaller only on average,
  // one that opens with a note in the margin set smaller only at its first piece.
  const auto& next = ps[l.i + 1];
  const float after = std::max(next.get_avg_font_size().value_or(-1.0F),
                               next.spans.empty() ? -1.0F : next.spans.front().font_size.value_or(-1.0F));
  const float first = l.q.spans.empty() ? l.size : l.q.spans.front().font_size.value_or(l.size);
  const float smaller = std::min(l.size, first);
  return before > 0 && before < smaller && after > 0 && after < smaller;
}

// A heading's font lets one long word through ("Acknowledgements").
bool short_in_heading_font(const Line& l) {
  return l.doc.body && is_short_text(l.text, 32) && in_heading_font(l.q, *l.doc.body, l.centred_in_its_column());
}

// A heading wholly in a heading's font may run longer ("3 Experiments on Open-Domain
// Question Answering with Dense Retrieval", "Analysis of Access to Shared Systems or
// Networks at the Direction of Users"), and so may centred capitals, over as many as
// three lines.
bool long_heading_shape(const Line& l) {
  const auto& body = l.doc.body;
  return body && l.q.spans.size() <= kHeadingMostLines && is_short_text(l.text, 32, kHeadingMostWords) &&
         (wholly_in_heading_font(l.q, *body) ||
          (set_in_capitals(l.q, *body) && (l.centred_in_its_column() || lines_centred(l.q))));
}

// A line whose pieces stand further apart than a heading's number from its words (four
// ems: a quad, a tab) is a row of cells ("2 Intermediate value between 1 and 3").
bool set_as_row_of_cells(const Line& l) { return set_as_cells(l.q, 4.0F); }

// The first text of the line's page from paragraph `from` on, or the page's end.
std::size_t next_text(const Line& l, std::size_t from) {
  while (from < l.page_end && l.doc.paragraphs[from].paragraph_type != ParagraphType::Text) ++from;
  return from;
}

// Ending with a full stop, or (opening as a sentence does) as long as a paragraph of a few
// sentences and no list of numbers: cells and a chart's ticks are no sentences.
bool reads_as_sentences(const Paragraph& q) {
  const std::string text = q.get_raw_text();
  const auto trimmed = utils::utf8::trim(text);
  const auto first = utils::utf8::to_u32(trimmed.substr(0, 4));
  const bool opens_sentence = !first.empty() && u_isupper(static_cast<UChar32>(first.front()));
  return !is_short_text(text) && !trimmed.empty() &&
         (trimmed.back() == '.' ||
          (opens_sentence && white_space_words(text) >= kParagraphWords && !mostly_numbers(text)));
}

// A line in a heading's font after a caption opens a section under the float (a table
// atop the page) where a paragraph of sentences follows it, ending there or running on
// past the column's foot, and it starts where that paragraph's lines start: a figure's
// label stands inside the figure, set in from the text.
bool opens_section_under_float(const Line& l) {
  const std::size_t after = next_text(l, l.i + 1);
  if (after >= l.page_end || !l.doc.body || !l.doc.heading_font_at(l.i)) return false;
  const auto& next = l.doc.paragraphs[after];
  return reads_as_sentences(next) && std::abs(first_box(l.q)[0] - first_box(next)[0]) <= 2.0F;
}

// Every line of it set 1.5 points or more under the body's size, and beside a chart's
// ticks (the text before or after it mostly numbers, as small) or over no sentences that
// start under it (its own next line, where it wraps, aside): a figure's label ("QW", an
// axis's name over the caption), a table's head cell beside the row's others, a note. A
// heading so small stands over the sentences it heads.
bool small_figure_or_table_text(const Line& l) {
  const auto& body = l.doc.body;
  if (!body) return false;
  float largest = 0;
  for (const auto& span : l.q.spans) largest = std::max(largest, span.font_size.value_or(l.size));
  if (!(largest > 0 && largest <= body->size - 1.5F)) return false;
  const auto& ps = l.doc.paragraphs;
  auto ticks = [&](std::size_t k) {
    return k >= l.page_start && k < l.page_end && ps[k].paragraph_type == ParagraphType::Text &&
           ps[k].get_avg_font_size().value_or(0.0F) <= largest + 0.5F && mostly_numbers(ps[k].get_raw_text());
  };
  if ((l.i > 0 && ticks(l.i - 1)) || ticks(l.i + 1)) return true;
  // Its own next line, where it wraps: under it within a line's height, in its font.
  auto under = [&](const Paragraph& q) {
    const float gap = first_box(q)[1] - first_box(l.q)[3];
    return gap >= -0.5F && gap <= l.size;
  };
  std::size_t after = next_text(l, l.i + 1);
  if (after < l.page_end && ps[after].get_bold() == l.q.get_bold() && is_short_text(ps[after].get_raw_text()) &&
      std::abs(ps[after].get_avg_font_size().value_or(0.0F) - l.size) < 0.5F && under(ps[after]))
    after = next_text(l, after + 1);
  return after >= l.page_end || !reads_as_sentences(ps[after]) || first_box(ps[after])[1] < first_box(l.q)[3] - 0.5F;
}

bool beside_a_caption(const Line& l) {
  const auto& beside = l.doc.beside_caption;
  return beside.up_to[l.i] || (beside.on_from[l.i] && !opens_section_under_float(l));
}

// Apart from captions, short lines, cells and numbers, with a word to name its section.
bool set_apart(const Line& l) {
  return !beside_a_caption(l) && !l.doc.among_short[l.i] && !l.doc.above_cells[l.i] && !set_as_row_of_cells(l) &&
         has_word(l.text);
}

// A numbered line in the body's font next to another among short lines, or right over a
// caption, is a row of a table, a list or a contents list ("21 Open Source", "22
// Operability"); a heading of that font may follow a caption or open a listing, and may
// end such a run set off from it by a blank line (a contents list over the first
// section).
bool number_set_apart(const Line& l) {
  const auto& ps = l.doc.paragraphs;
  const auto& among = l.doc.among_short;
  const std::size_t i = l.i, n = ps.size();
  auto numbered_short = [&](std::size_t k) {
    return k < n && among[k] && ps[k].serial_number && ps[k].first_page() == l.q.first_page();
  };
  const bool in_numbered_run = among[i] && ((i > 0 && numbered_short(i - 1)) || numbered_short(i + 1));
  const bool ends_run_apart = i > 0 && (i + 1 == n || !among[i + 1]) &&
                              first_box(l.q)[1] - first_box(ps[i - 1])[3] > first_box(l.q)[3] - first_box(l.q)[1];
  return !((in_numbered_run && !ends_run_apart) || l.doc.beside_caption.up_to[i]) || l.doc.heading_font_at(i);
}

// --- The rules ------------------------------------------------------------------------

// A numbered line that ends as a sentence does is a list's entry ("3. Reboot system."), a
// reference or a footnote, where a heading names its section.
bool numbered_heading(const Line& l) {
  return l.q.serial_number && named_after_number(l.text) && (l.short_text || long_heading_shape(l)) &&
         !p::END_PUNCT().is_match(utils::utf8::trim(l.text)) && number_set_apart(l) && !set_as_row_of_cells(l);
}

// A label or a lead-in sentence in about the body's size; set larger ("References:") it
// still heads what follows.
bool label_line(const Line& l) {
  return leads_into_what_follows(l.q) && !(l.doc.body && l.size >= l.doc.body->size + 1.5F);
}

bool styled_short_line(const Line& l) {
  return (styled(l) || above_its_neighbours(l)) && l.short_text && !label_line(l) &&
         !small_figure_or_table_text(l) && set_apart(l);
}

bool heading_font_line(const Line& l) { return short_in_heading_font(l) && !label_line(l) && set_apart(l); }

bool long_heading(const Line& l) {
  return long_heading_shape(l) && set_apart(l) && opens_with_word(l.text) && !ends_clause(l.text) &&
         !mostly_numbers(l.text) && (l.q.get_bold() || title_case(l.text));
}

// --- The bars -------------------------------------------------------------------------

// Its letters all set in a math font and no word of running text among them (four
// lower-case letters in a row): a piece of a formula (a fraction's numerator "4 E′R"
// reads as a numbered heading), whatever its shape. A heading that opens with a symbol
// ("5.2 ε-TEX features", whose piece takes the symbol's font) names its section in words.
bool piece_of_formula(const Paragraph& q) {
  bool letters = false;
  for (const auto& s : q.spans) {
    const auto chars = utils::utf8::to_u32(s.text);
    std::size_t lower_run = 0;
    for (const char32_t c : chars) {
      lower_run = u_islower(static_cast<UChar32>(c)) ? lower_run + 1 : 0;
      if (lower_run >= 4) return false;
    }
    if (std::none_of(chars.begin(), chars.end(), [](char32_t c) { return u_isalpha(static_cast<UChar32>(c)); }))
      continue;
    if (!s.font_name || !is_math_font(*s.font_name)) return false;
    letters = true;
  }
  return letters;
}

// A line set upright in a margin (a journal's stamp beside every page) heads nothing.
bool could_head(const Line& l) { return l.q.paragraph_type == ParagraphType::Text && effective_rotation(l.q) == 0.0F; }

bool barred(const Line& l) {
  return p::LIST_CHAR_BADCASE().is_match(l.text) || p::IMG_MATCHER().is_match(l.text) ||
         p::CHINESE_CHAR().is_match(l.text) || piece_of_formula(l.q) ||
         (!l.q.serial_number && !l.q.get_bold() &&
          level_with_short_line(l.doc.paragraphs, l.i, l.page_start, l.page_end));
}

std::optional<TitleRule> rule_for(const Line& l) {
  if (!could_head(l)) return std::nullopt;
  std::optional<TitleRule> rule;
  if (numbered_heading(l)) rule = TitleRule::NumberedHeading;
  else if (styled_short_line(l)) rule = TitleRule::StyledShortLine;
  else if (heading_font_line(l)) rule = TitleRule::HeadingFontLine;
  else if (long_heading(l)) rule = TitleRule::LongHeading;
  if (!rule || barred(l)) return std::nullopt;
  return rule;
}

}  // namespace

std::vector<std::optional<TitleRule>> mark_titles(std::vector<Paragraph>& paragraphs) {
  const Document doc(paragraphs);
  const std::size_t n = paragraphs.size();
  std::vector<std::optional<TitleRule>> rules(n);
  for (std::size_t start = 0; start < n;) {
    std::size_t end = start;
    while (end < n && paragraphs[end].first_page() == paragraphs[start].first_page()) ++end;
    // In page order: a title typed already no longer counts as text of its column or as
    // a short line level with the ones after it.
    for (std::size_t i = start; i < end; ++i) {
      rules[i] = rule_for(Line(doc, i, start, end));
      if (rules[i]) paragraphs[i].paragraph_type = ParagraphType::Title;
    }
    start = end;
  }
  return rules;
}

}  // namespace lexavo::stages
