/*
 * Decodes a text code point by code point and counts the signs of a wrong decoding. Each code
 * point is first tested as no text; letters are then compared by script with the letter directly
 * before them, which is the only state carried along.
 */
#include "text_reading.hpp"

#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>

#include <optional>

namespace utils::charset::reading {
namespace {

bool is_no_text(UChar32 c) {
  // These are control characters by category too, so they must be let through first.
  if (c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') return false;
  // The mask catches the last two code points of every plane, such as U+FFFE and U+1FFFF.
  if (c == 0xFFFD || (c & 0xFFFE) == 0xFFFE || (c >= 0xFDD0 && c <= 0xFDEF)) return true;
  const auto type = static_cast<UCharCategory>(u_charType(c));
  return type == U_CONTROL_CHAR || type == U_UNASSIGNED || type == U_PRIVATE_USE_CHAR || type == U_SURROGATE;
}

// Relies on ICU numbering its letter categories consecutively.
bool is_letter(UCharCategory type) { return type >= U_UPPERCASE_LETTER && type <= U_OTHER_LETTER; }
bool is_mark(UCharCategory type) {
  return type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_COMBINING_SPACING_MARK;
}

// The script of a letter, with the scripts of East Asian writing as one.
UScriptCode script_group(UChar32 c) {
  UErrorCode status = U_ZERO_ERROR;
  const UScriptCode script = uscript_getScript(c, &status);
  switch (script) {
    case USCRIPT_HIRAGANA:
    case USCRIPT_KATAKANA:
    case USCRIPT_HANGUL:
    case USCRIPT_BOPOMOFO:
      return USCRIPT_HAN;
    default:
      return U_FAILURE(status) ? USCRIPT_UNKNOWN : script;
  }
}

}  // namespace

Judgement judge(std::string_view utf8) {
  Judgement judged;
  std::optional<UScriptCode> previous_letter;
  const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
  const auto length = static_cast<int32_t>(utf8.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    ++judged.characters;
    // U8_NEXT gives a negative value for malformed bytes; they count as U+FFFD and so as no text.
    if (c < 0) c = 0xFFFD;
    if (c == 0) ++judged.nul;
    if (is_no_text(c)) ++judged.no_text;
    const auto type = static_cast<UCharCategory>(u_charType(c));
    if (is_mark(type)) continue;  // a mark belongs to the letter before it
    if (!is_letter(type)) {
      previous_letter.reset();
      // Only adjacent letters are compared: "aбc" has two breaks, "a б" has none.
      continue;
    }
    const UScriptCode script = script_group(c);
    if (previous_letter && *previous_letter != script) ++judged.script_breaks;
    previous_letter = script;
  }
  return judged;
}

}  // namespace utils::charset::reading
