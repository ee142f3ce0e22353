#include "lexavo/stages/sanitize_text.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <utility>

#include <unicode/uchar.h>

#include "fixed_pattern.hpp"
#include "lexavo/stages/font_names.hpp"
#include "lexavo/stages/patterns.hpp"
#include "utils/utf8.hpp"

namespace lexavo::stages {
namespace {

LEXAVO_FIXED_PATTERN(GIBBERISH, R"([/:(%$!"&#<;=+\-*,>'@?])")
LEXAVO_FIXED_PATTERN(CHINESE_END_PUNCT, R"([，。+]$)")
LEXAVO_FIXED_PATTERN(CHINESE_PUNCT, R"([。；：:;、])")
LEXAVO_FIXED_PATTERN(DIGIT_PATTERN, R"(\d+)")

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Span texts joined with one space, untrimmed.
std::string joined_text(const pipeline::Paragraph& p) {
  std::string out;
  for (std::size_t i = 0; i < p.spans.size(); ++i) {
    if (i) out += ' ';
    out += p.spans[i].text;
  }
  return out;
}

// A lone digit is a table cell, a plot's tick or a page number: where it stands tells
// them apart (`delete_page_desc`).
bool lone_digit(std::string_view text) {
  const std::string_view trimmed = utils::utf8::trim(text);
  return trimmed.size() == 1 && std::isdigit(static_cast<unsigned char>(trimmed.front()));
}

// A paragraph that is one letter, in a font that does not draw pictures with letter
// codes.
bool single_letter_word(std::string_view text, std::string_view font) {
  const std::u32string letters = utils::utf8::to_u32(utils::utf8::trim(text));
  return letters.size() == 1 && u_isalpha(static_cast<UChar32>(letters[0])) && !draws_pictures(font);
}

// A paragraph that is one letter or digit with marks about it, as a table's cells read
// "#N", "#1" or "5%", or the number sign alone that heads a column of numbers, in a font
// that does not draw pictures with letter codes.
bool marked_letter_word(std::string_view text, std::string_view font) {
  const std::u32string whole = utils::utf8::to_u32(utils::utf8::trim(text));
  if (whole == U"#") return !draws_pictures(font);
  const std::u32string letters =
      utils::utf8::to_u32(utils::utf8::trim(GIBBERISH().replace_all(utils::utf8::trim(text), "")));
  if (letters.size() != 1 || whole.size() == 1) return false;
  const auto c = static_cast<UChar32>(letters[0]);
  return (u_isalpha(c) || u_isdigit(c)) && !draws_pictures(font);
}

// One bracket or bar: a formula's delimiter set apart from what it encloses, in whatever
// size and font (a browser's print sets a formula's brackets in the text font). Unlike
// the reader's delimiters, which it tells among glyphs already known to be tall, slashes
// are none here: a formula's slash stands between its operands, in their record, so a
// slash alone in a text font is a stray mark; a big one in a math font is kept as every
// math font's glyph is.
bool lone_delimiter(std::string_view text) {
  const std::u32string chars = utils::utf8::to_u32(utils::utf8::trim(text));
  if (chars.size() != 1) return false;
  const auto c = static_cast<UChar32>(chars[0]);
  return c == U'|' || c == U'\u2016' || c == U'\u2223' || c == U'\u2225' ||
         u_getIntPropertyValue(c, UCHAR_BIDI_PAIRED_BRACKET_TYPE) != U_BPT_NONE;
}

bool readable(const pipeline::Paragraph& p, const std::string& text) {
  if (p.font_name.empty()) return true;
  if (lone_digit(text) || lone_delimiter(text)) return true;
  const std::string cleaned(utils::utf8::trim(GIBBERISH().replace_all(utils::utf8::trim(text), "")));
  if (cleaned.size() >= 2) return true;
  if (is_math_font(p.font_name)) return true;
  return patterns::CHINESE_CHAR().is_match(text) || CHINESE_END_PUNCT().is_match(text);
}

const std::vector<float>* first_box(const pipeline::Paragraph& p) {
  if (p.spans.empty() || !p.spans.front().bbox || p.spans.front().bbox->size() < 4) return nullptr;
  return &*p.spans.front().bbox;
}

// The boxes of each page's text, to tell whether a letter stands among other text: next
// to or between words of its line, over or under other text (a fraction's
// denominator, a line of its own), or in a row of a table's cells however far apart.
class TextNearby {
 public:
  void add(std::size_t index, const pipeline::Paragraph& p) {
    if (const auto* box = first_box(p)) pages_[p.first_page()].push_back({index, *box});
  }

  bool holds(std::size_t index, const pipeline::Paragraph& p) const {
    const auto* box = first_box(p);
    const auto page = pages_.find(p.first_page());
    if (!box || page == pages_.end()) return false;
    // A turned letter (an axis label) has a box of no height: its width is its size.
    const float size = std::max((*box)[3] - (*box)[1], (*box)[2] - (*box)[0]);
    std::size_t on_the_line = 0;
    for (const auto& other : page->second) {
      if (other.index == index) continue;
      const float across = std::max(other.box[0] - (*box)[2], (*box)[0] - other.box[2]);
      const float down = std::max(other.box[1] - (*box)[3], (*box)[1] - other.box[3]);
      if (across <= kNearAlong * size && down <= kNearAcross * size) return true;
      // Sharing the line's band: the boxes overlap over half the letter's height.
      if (-down > size / 2 && ++on_the_line >= 2) return true;
    }
    return false;
  }

 private:
  // In letter sizes: along the line, and across lines (a line of its own between
  // lines of text, a column of letters).
  static constexpr float kNearAlong = 3.0F, kNearAcross = 2.0F;
  struct Placed {
    std::size_t index;
    std::vector<float> box;
  };
  std::map<std::int32_t, std::vector<Placed>> pages_;
};

bool is_page_number(const std::string& text) {
  auto page = patterns::PDF_PAGE().first(text);
  if (!page) return false;
  if (text.size() - (page->end() - page->start()) >= 3) return false;
  if (CHINESE_PUNCT().is_match(text)) return false;
  auto digits = DIGIT_PATTERN().first(text);
  return digits && digits->end() - digits->start() < 5;
}

// Whether a paragraph stands where page numbers stand: the highest or the lowest text
// of its page and, when the page's height is known, in its top or bottom fifth. A
// number inside the page (a table's first column, a plot's ticks, a column's last line
// above a footer) is text.
class PageMargins {
 public:
  explicit PageMargins(const std::vector<pipeline::Paragraph>& paragraphs) {
    for (const auto& p : paragraphs) {
      const auto* box = first_box(p);
      if (!box) continue;
      auto& page = pages_[p.first_page()];
      const float centre = ((*box)[1] + (*box)[3]) / 2;
      page.highest = std::min(page.highest, centre);
      page.lowest = std::max(page.lowest, centre);
    }
  }

  bool in_margin(const pipeline::Paragraph& p) const {
    const auto* box = first_box(p);
    if (!box) return true;
    const auto page = pages_.find(p.first_page());
    if (page == pages_.end()) return true;
    const float centre = ((*box)[1] + (*box)[3]) / 2;
    const float height = p.meta.page_height;
    const bool top = centre <= page->second.highest && (height <= 0 || (*box)[3] <= height * kBand);
    const bool bottom = centre >= page->second.lowest && (height <= 0 || (*box)[1] >= height * (1 - kBand));
    return top || bottom;
  }

 private:
  static constexpr float kBand = 0.2F;
  struct Extent {
    float highest = std::numeric_limits<float>::max();
    float lowest = std::numeric_limits<float>::lowest();
  };
  std::map<std::int32_t, Extent> pages_;
};

}  // namespace

std::string replace_special_unicode(std::string_view text) {
  static const std::pair<std::string_view, std::string_view> kReplacements[] = {
      {"\uF075", "\u25FC"}, {"\uF06C", "\u25FC"}, {"\uF0D8", "\u25FC"}, {"\u3000", "  "},     {"\u0001", " "},
      {"\u2F00", "\u4E00"}, {"\u2F06", "\u4E8C"}, {"\u2F0B", "\u516B"}, {"\u2F17", "\u5341"}, {"\u3192", "\u4E00"},
      {"\u3193", "\u4E8C"}, {"\u3194", "\u4E09"}, {"\u3195", "\u56DB"},
  };
  std::string out(text);
  for (const auto& [from, to] : kReplacements) replace_all(out, from, to);
  return out;
}

std::vector<pipeline::Paragraph> remove_gibberish(const std::vector<pipeline::Paragraph>& paragraphs) {
  // A lone letter away from other text is a stray glyph. One among other text is a
  // word of it (a variable in a sentence or a formula, a table's cell), and on a page
  // whose text is all one-letter boxes (a slide of "A", "B", "C", perhaps numbered)
  // each stands as a word. A letter or digit with marks about it stands as a word
  // among other text only.
  std::vector<bool> kept(paragraphs.size()), letter(paragraphs.size()), marked(paragraphs.size());
  std::set<std::int32_t> pages_with_text;
  TextNearby nearby;
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    const auto& p = paragraphs[i];
    const std::string text = joined_text(p);
    kept[i] = readable(p, text);
    letter[i] = single_letter_word(text, p.font_name);
    marked[i] = !kept[i] && marked_letter_word(text, p.font_name);
    if (utils::utf8::trim(text).empty()) continue;
    if (kept[i] && !letter[i] && !lone_digit(text)) pages_with_text.insert(p.first_page());
    if (kept[i] || letter[i] || marked[i]) nearby.add(i, p);
  }
  std::vector<pipeline::Paragraph> out;
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    const auto& p = paragraphs[i];
    if (kept[i] || (marked[i] && nearby.holds(i, p)) ||
        (letter[i] && (!pages_with_text.count(p.first_page()) || is_math_font(p.font_name) || nearby.holds(i, p))))
      out.push_back(p);
  }
  return out;
}

std::vector<pipeline::Paragraph> delete_page_desc(const std::vector<pipeline::Paragraph>& paragraphs) {
  const PageMargins margins(paragraphs);
  std::vector<pipeline::Paragraph> out;
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    const auto& p = paragraphs[i];
    bool candidate = i + 1 == paragraphs.size();
    if (!candidate) {
      const auto& next = paragraphs[i + 1];
      const auto* box = p.spans.empty() ? nullptr : p.spans.front().bbox ? &*p.spans.front().bbox : nullptr;
      const auto* next_box = next.spans.empty()        ? nullptr
                             : next.spans.front().bbox ? &*next.spans.front().bbox
                                                       : nullptr;
      candidate = box && next_box && box->size() >= 4 && next_box->size() >= 2 && (*box)[3] > (*next_box)[1];
    }
    // Where the page's size is known its margins alone tell a page number, whatever
    // the order its page was drawn in (a footnote drawn after the number).
    if (!candidate) candidate = first_box(p) && p.meta.page_height > 0;
    if (candidate && is_page_number(joined_text(p)) && margins.in_margin(p)) continue;
    out.push_back(p);
  }
  return out;
}

pipeline::StageResult SanitizeTextStage::run(pipeline::PipelineContext& context) const {
  for (auto& p : context.paragraphs)
    for (auto& span : p.spans) span.text = replace_special_unicode(span.text);
  context.paragraphs = delete_page_desc(remove_gibberish(context.paragraphs));
  return {};
}

}  // namespace lexavo::stages
