// What a paragraph's own text and font say of it as a heading.
#include <algorithm>
#include <cmath>

#include <unicode/uchar.h>

#include "lexavo/stages/feature_extractor.hpp"
#include "lexavo/stages/heading_lines.hpp"
#include "lexavo/stages/patterns.hpp"
#include "title_evidence.hpp"
#include "utils/utf8.hpp"

namespace lexavo::stages::title_evidence {

using pipeline::Paragraph;
using pipeline::ParagraphType;

bool is_short_text(std::string_view text, std::size_t first_piece, std::size_t most_pieces) {
  // Pieces are spaces plus one, so an empty text is one piece and a double space adds an empty
  // one. "3.1 Web Crawling" has three, the first of three bytes.
  std::size_t pieces = 1;
  for (char c : text) pieces += c == ' ' ? 1 : 0;
  return pieces <= most_pieces && std::min(text.find(' '), text.size()) < first_piece;
}

bool named_after_number(std::string_view text) {
  const auto space = text.find(' ');
  if (space == std::string_view::npos) return false;
  const auto rest = utils::utf8::to_u32(utils::utf8::trim(text.substr(space)));
  // A glyph whose font gave it no text ("\uFFFD-iDP") may be any letter.
  return !rest.empty() && (u_isalpha(static_cast<UChar32>(rest.front())) || rest.front() == U'\uFFFD');
}

bool is_caption(const Paragraph& q) {
  // The pattern is tried on plain text only; a paragraph already typed as a title is not turned
  // into a caption by its wording.
  return q.paragraph_type == ParagraphType::ImageCaption || q.paragraph_type == ParagraphType::TableCaption ||
         (q.paragraph_type == ParagraphType::Text && patterns::IMG_MATCHER().is_match(q.get_raw_text()));
}

bool has_word(std::string_view text) {
  std::size_t run = 0;
  for (char32_t c : utils::utf8::to_u32(text)) {
    // Any other character restarts the count, so "E2E" holds no word.
    run = u_isalpha(static_cast<UChar32>(c)) ? run + 1 : 0;
    if (run >= 2) return true;
  }
  return false;
}

bool ends_clause(std::string_view text) {
  const auto trimmed = utils::utf8::trim(text);
  return !trimmed.empty() && std::string_view(".!:;,").find(trimmed.back()) != std::string_view::npos;
}

bool leads_into_what_follows(const Paragraph& q) {
  // Spans stand for lines here; a paragraph without spans is judged by its whole text.
  const std::string first_line = q.spans.empty() ? q.get_raw_text() : q.spans.front().text;
  const auto trimmed = utils::utf8::trim(first_line);
  if (trimmed.empty() || trimmed.back() != ':') return false;
  const auto first_piece = trimmed.substr(0, std::min(trimmed.find(' '), trimmed.size()));
  return first_piece.find_first_of("0123456789") == std::string_view::npos;
}

bool mostly_numbers(std::string_view text) {
  const auto openings = piece_openings(text);
  // Multiplied out to stay in whole numbers: one digit piece in four is not enough, two in four
  // are.
  return 4 * openings.digits > openings.pieces;
}

bool title_case(std::string_view text) {
  std::size_t words = 0, capitalised = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find(' ', at), text.size());
    const auto word = utils::utf8::to_u32(text.substr(at, end - at));
    const auto first = word.empty() ? 0 : static_cast<UChar32>(word.front());
    // Length is counted in characters, not bytes. Short words are left out because titles keep
    // "on" and "the" small: "Findings on the Retention of Records" is judged by three words, all
    // capitalised. A text with no long word is no title case.
    if (word.size() >= 4 && (u_isupper(first) || u_islower(first))) {
      ++words;
      capitalised += u_isupper(first) ? 1 : 0;
    }
    at = end + 1;
  }
  return words > 0 && 2 * capitalised > words;
}

bool lines_centred(const Paragraph& q) {
  if (q.spans.size() < 2) return false;
  bool unlike = false;
  for (const auto& span : q.spans) {
    if (!span.bbox || span.bbox->size() != 4 || !q.spans.front().bbox || q.spans.front().bbox->size() != 4)
      return false;
    const auto& a = *q.spans.front().bbox;
    const auto& b = *span.bbox;
    // Each line is measured against the first, by the left and right edges of the boxes.
    if (!middles_meet(a[0], a[2], b[0], b[2])) return false;
    // Lines that share a left edge and a middle are equally wide, as in an ordinary block of text,
    // so at least one must start more than 3 units away.
    unlike = unlike || std::abs(a[0] - b[0]) > 3.0F;
  }
  return unlike;
}

bool in_heading_font(const Paragraph& q, const BodyFont& body, bool centred) {
  const float fs = q.get_avg_font_size().value_or(0.0F);
  // A missing size counts as zero and is refused, as is a NaN.
  if (!(fs > 0)) return false;
  // With a body of 10 points, 11.5 is enough by itself and anything under 9.5 fails. Between them
  // the line needs bold against a regular body, or centred capitals.
  if (fs >= body.size + 1.5F) return true;
  if (fs < body.size - 0.5F) return false;
  return (q.get_bold() && !body.bold) || (centred && all_capitals(q.get_raw_text()));
}

}  // namespace lexavo::stages::title_evidence
