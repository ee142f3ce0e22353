#include "font_coverage.hpp"

#include <fontconfig/fontconfig.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "utils/utf8.hpp"

namespace utils::convert_to::font_coverage {
namespace {

using CharSet = std::unique_ptr<FcCharSet, decltype(&FcCharSetDestroy)>;

bool needs_a_glyph(UChar32 c) {
  if (u_isUWhiteSpace(c) || c == 0xFFFD) return false;
  if (u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) return false;
  const auto type = static_cast<UCharCategory>(u_charType(c));
  return type != U_CONTROL_CHAR && type != U_FORMAT_CHAR;
}

// Every character some installed font has, gathered once: the font configuration is read
// once per process, and its library is not safe to initialise twice at once. The
// configuration is our own and freed once read, so that no global state of the library
// outlives the gathering; only the merged set is kept.
const FcCharSet* installed_characters() {
  static CharSet all(nullptr, FcCharSetDestroy);
  static std::once_flag gathered;
  std::call_once(gathered, [] {
    std::unique_ptr<FcConfig, decltype(&FcConfigDestroy)> config(FcInitLoadConfigAndFonts(), FcConfigDestroy);
    CharSet merged(FcCharSetCreate(), FcCharSetDestroy);
    std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> any(FcPatternCreate(), FcPatternDestroy);
    std::unique_ptr<FcObjectSet, decltype(&FcObjectSetDestroy)> fields(FcObjectSetBuild(FC_CHARSET, nullptr),
                                                                       FcObjectSetDestroy);
    if (!config || !merged || !any || !fields) return;  // nothing is known against any character
    std::unique_ptr<FcFontSet, decltype(&FcFontSetDestroy)> fonts(
        FcFontList(config.get(), any.get(), fields.get()), FcFontSetDestroy);
    if (!fonts) return;
    for (int i = 0; i < fonts->nfont; ++i) {
      FcCharSet* charset = nullptr;
      if (FcPatternGetCharSet(fonts->fonts[i], FC_CHARSET, 0, &charset) == FcResultMatch && charset)
        FcCharSetMerge(merged.get(), charset, nullptr);
    }
    all = std::move(merged);
  });
  return all.get();
}

}  // namespace

std::u32string uncovered_characters(std::string_view text) {
  const FcCharSet* installed = installed_characters();
  if (!installed) return {};
  const icu::UnicodeString read =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  std::unordered_set<UChar32> seen;
  std::u32string missing;
  for (int32_t i = 0; i < read.length();) {
    const UChar32 c = read.char32At(i);
    i += U16_LENGTH(c);
    if (seen.insert(c).second && needs_a_glyph(c) && !FcCharSetHasChar(installed, static_cast<FcChar32>(c)))
      missing.push_back(static_cast<char32_t>(c));
  }
  return missing;
}

std::u32string fewer_in(std::string_view text, std::string_view written, std::u32string_view characters) {
  std::unordered_map<char32_t, std::ptrdiff_t> surplus;
  for (const char32_t c : characters) surplus[c] = 0;
  const auto count = [&surplus](std::string_view from, std::ptrdiff_t step) {
    for (const char32_t c : utf8::to_u32(from))
      if (auto it = surplus.find(c); it != surplus.end()) it->second += step;
  };
  count(text, 1);
  count(written, -1);
  std::u32string fewer;
  for (const char32_t c : characters)
    if (surplus[c] > 0) fewer.push_back(c);
  return fewer;
}

}  // namespace utils::convert_to::font_coverage
