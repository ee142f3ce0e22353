/*
 * Wraps ICU and the UTF-8 helpers so that the tokenizer code can work on UTF-32 text, one element
 * per code point. Property checks go straight to ICU, while nfd and to_lower convert to ICU's
 * UTF-16 string and back.
 */
#include "unicode.hpp"

#include "utils/utf8.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace sparse_emb::unicode {

std::optional<std::u32string> decode(std::string_view text) {
  // Validation comes first, so the conversion runs on well-formed text.
  if (utils::utf8::find_invalid(text)) return std::nullopt;
  return utils::utf8::to_u32(text);
}

void append(std::string& out, char32_t c) { out += utils::utf8::from_u32(std::u32string_view(&c, 1)); }

std::string encode(std::u32string_view text) { return utils::utf8::from_u32(text); }

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

bool is_control(char32_t c) {
  // These three have the control category too, so they must be let through before the switch;
  // otherwise the tokenizer's clean-up would delete them instead of making them spaces.
  if (c == U'\t' || c == U'\n' || c == U'\r') return false;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_UNASSIGNED:
    case U_PRIVATE_USE_CHAR: return true;
    default: return false;
  }
}

bool is_punctuation(char32_t c) {
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONNECTOR_PUNCTUATION:
    case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION:
    case U_OTHER_PUNCTUATION: return true;
    default: return false;
  }
}

bool is_nonspacing_mark(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_NON_SPACING_MARK; }

namespace {

icu::UnicodeString to_icu(std::u32string_view text) {
  return icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(text.data()),
                                       static_cast<int32_t>(text.size()));
}

std::u32string from_icu(const icu::UnicodeString& s) {
  UErrorCode status = U_ZERO_ERROR;
  // length() would count UTF-16 units, two for a character above U+FFFF, so the buffer is sized by
  // code points.
  std::u32string out(static_cast<std::size_t>(s.countChar32()), U'\0');
  s.toUTF32(reinterpret_cast<UChar32*>(out.data()), static_cast<int32_t>(out.size()), status);
  return out;
}

}  // namespace

std::u32string nfd(std::u32string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFDInstance(status);
  // If ICU cannot supply or run the normaliser, the text comes back unchanged rather than as an
  // error.
  if (U_FAILURE(status)) return std::u32string(text);
  icu::UnicodeString out = n->normalize(to_icu(text), status);
  if (U_FAILURE(status)) return std::u32string(text);
  return from_icu(out);
}

std::u32string to_lower(std::u32string_view text) {
  icu::UnicodeString s = to_icu(text);
  s.toLower(icu::Locale::getRoot());
  return from_icu(s);
}

std::string to_lower(std::string_view utf8) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  s.toLower(icu::Locale::getRoot());
  std::string out;
  s.toUTF8String(out);
  return out;
}

}  // namespace sparse_emb::unicode
