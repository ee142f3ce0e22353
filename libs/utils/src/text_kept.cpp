/*
 * Compares two texts as sets of code points and asks fontconfig about those found only in the
 * source. Both texts first go through NFKC normalisation, then the written one fills a lookup set
 * and the source is walked in order against it. Whenever ICU or fontconfig cannot answer, the code
 * reports less rather than more.
 */
#include "text_kept.hpp"

#include <fontconfig/fontconfig.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>
#include <mutex>
#include <unordered_set>

namespace utils::convert_to::text_kept {
namespace {

// U+FFFD is left out because it already stands for something unreadable, such as the malformed
// UTF-8 that ICU replaces while decoding.
bool checked(UChar32 c) {
  if (u_isUWhiteSpace(c)) return false;
  const auto type = static_cast<UCharCategory>(u_charType(c));
  return type != U_CONTROL_CHAR && type != U_FORMAT_CHAR && c != 0xFFFD;
}

// Turns the ligature U+FB01 into the letters "fi", for example. If normalisation fails, the text
// is compared as it was decoded.
icu::UnicodeString compatibility_form(std::string_view text) {
  const icu::UnicodeString raw = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  if (U_FAILURE(status)) return raw;
  icu::UnicodeString normal = nfkc->normalize(raw, status);
  return U_FAILURE(status) ? raw : normal;
}

template <typename Visit>
void each_code_point(const icu::UnicodeString& text, Visit visit) {
  // Characters beyond U+FFFF take two UTF-16 units, so the index moves by one or two.
  for (int32_t i = 0; i < text.length();) {
    const UChar32 c = text.char32At(i);
    visit(c);
    i += U16_LENGTH(c);
  }
}

bool some_font_has(char32_t c) {
  // The font configuration is read once; its library is not safe to initialise twice at once.
  static std::once_flag loaded;
  std::call_once(loaded, [] { FcInit(); });
  std::unique_ptr<FcCharSet, decltype(&FcCharSetDestroy)> wanted(FcCharSetCreate(), FcCharSetDestroy);
  std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> pattern(FcPatternCreate(), FcPatternDestroy);
  std::unique_ptr<FcObjectSet, decltype(&FcObjectSetDestroy)> fields(FcObjectSetBuild(FC_FILE, nullptr),
                                                                     FcObjectSetDestroy);
  if (!wanted || !pattern || !fields) return true;  // nothing is known against it
  FcCharSetAddChar(wanted.get(), static_cast<FcChar32>(c));
  FcPatternAddCharSet(pattern.get(), FC_CHARSET, wanted.get());
  std::unique_ptr<FcFontSet, decltype(&FcFontSetDestroy)> fonts(FcFontList(nullptr, pattern.get(), fields.get()),
                                                                FcFontSetDestroy);
  // Only the number of matching fonts matters. A failed listing counts as a font having the
  // character.
  return !fonts || fonts->nfont > 0;
}

}  // namespace

std::u32string lost_characters(std::string_view source, std::string_view written) {
  std::unordered_set<UChar32> present;
  each_code_point(compatibility_form(written), [&](UChar32 c) { present.insert(c); });
  std::unordered_set<UChar32> reported;
  std::u32string missing;
  each_code_point(compatibility_form(source), [&](UChar32 c) {
    // The order matters: inserting into `reported` ahead of the font query means each character is
    // looked up at most once, and only if it is absent from the written text.
    if (checked(c) && !present.contains(c) && reported.insert(c).second && !some_font_has(static_cast<char32_t>(c)))
      missing.push_back(static_cast<char32_t>(c));
  });
  return missing;
}

}  // namespace utils::convert_to::text_kept
