/*
 * Turns bytes of a detected, labelled or marked encoding into UTF-8. A name from the uchardet
 * detector or from the caller is looked up in a table of converter names, and decode_with then
 * runs that converter, for most encodings through ICU to UTF-16 and on to UTF-8.
 * auto_detect_decode and decode_with_label fall back to utf8::lossy, while decode_text_file
 * returns an error text when no reading fits. It lets a byte-order mark decide first, then zero
 * bytes, then UTF-8 validity, and asks the detector last.
 */
#include <uchardet/uchardet.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "utils/charset.hpp"
#include "utils/pdf.hpp"
#include "utils/utf8.hpp"
#include "text_reading.hpp"

namespace utils::pdf {
namespace {

// Labels of the WHATWG Encoding Standard that a charset detector can name, mapped to
// the ICU converter of that encoding. "replacement" encodings decode nothing.
struct Label {
  // Must be written in lower case: the lookup lowers the name it is given, not this one.
  std::string_view label;
  // Mostly a name for ucnv_open; "UTF-8", "windows-1252" and "replacement" are handled in
  // decode_with before ICU is asked.
  std::string_view converter;
};
constexpr Label kLabels[] = {
    {"utf-8", "UTF-8"},
    {"utf8", "UTF-8"},
    {"unicode-1-1-utf-8", "UTF-8"},
    {"utf-16", "UTF-16LE"},
    {"utf-16le", "UTF-16LE"},
    {"unicode", "UTF-16LE"},
    {"ucs-2", "UTF-16LE"},
    {"utf-16be", "UTF-16BE"},
    {"ascii", "windows-1252"},
    {"us-ascii", "windows-1252"},
    {"iso-8859-1", "windows-1252"},
    {"latin1", "windows-1252"},
    {"l1", "windows-1252"},
    {"cp1252", "windows-1252"},
    {"windows-1252", "windows-1252"},
    {"cp819", "windows-1252"},
    {"ibm819", "windows-1252"},
    {"iso_8859-1", "windows-1252"},
    {"iso-8859-2", "ISO-8859-2"},
    {"iso-8859-3", "ISO-8859-3"},
    {"iso-8859-4", "ISO-8859-4"},
    {"iso-8859-5", "ISO-8859-5"},
    {"iso-8859-6", "ISO-8859-6"},
    {"iso-8859-7", "ISO-8859-7"},
    {"iso-8859-8", "ISO-8859-8"},
    {"iso-8859-8-i", "ISO-8859-8"},
    {"iso-8859-10", "ISO-8859-10"},
    {"iso-8859-13", "ISO-8859-13"},
    {"iso-8859-14", "ISO-8859-14"},
    {"iso-8859-15", "ISO-8859-15"},
    {"iso-8859-16", "ISO-8859-16"},
    {"iso-8859-9", "windows-1254"},
    {"iso-8859-11", "windows-874"},
    {"tis-620", "windows-874"},
    {"windows-874", "windows-874"},
    {"windows-1250", "windows-1250"},
    {"windows-1251", "windows-1251"},
    {"windows-1253", "windows-1253"},
    {"windows-1254", "windows-1254"},
    {"windows-1255", "windows-1255"},
    {"windows-1256", "windows-1256"},
    {"windows-1257", "windows-1257"},
    {"windows-1258", "windows-1258"},
    {"cp1250", "windows-1250"},
    {"cp1251", "windows-1251"},
    {"cp1253", "windows-1253"},
    {"cp1254", "windows-1254"},
    {"cp1255", "windows-1255"},
    {"cp1256", "windows-1256"},
    {"cp1257", "windows-1257"},
    {"cp1258", "windows-1258"},
    {"koi8-r", "KOI8-R"},
    {"koi8", "KOI8-R"},
    {"koi8-u", "KOI8-U"},
    {"ibm866", "ibm-866"},
    {"cp866", "ibm-866"},
    {"866", "ibm-866"},
    {"x-mac-cyrillic", "x-mac-cyrillic"},
    {"mac", "macintosh"},
    {"macintosh", "macintosh"},
    {"shift_jis", "windows-31j"},
    {"sjis", "windows-31j"},
    {"windows-31j", "windows-31j"},
    {"ms932", "windows-31j"},
    {"euc-jp", "EUC-JP"},
    {"iso-2022-jp", "ISO-2022-JP"},
    {"euc-kr", "windows-949"},
    {"windows-949", "windows-949"},
    {"ks_c_5601-1987", "windows-949"},
    {"gb18030", "GB18030"},
    {"gbk", "GB18030"},
    {"gb2312", "GB18030"},
    {"x-gbk", "GB18030"},
    {"chinese", "GB18030"},
    {"big5", "Big5-HKSCS"},
    {"big5-hkscs", "Big5-HKSCS"},
    {"cn-big5", "Big5-HKSCS"},
    {"hz-gb-2312", "replacement"},
    {"iso-2022-kr", "replacement"},
    {"iso-2022-cn", "replacement"},
    {"iso-2022-cn-ext", "replacement"},
};

// Encoding names match without regard to case and surrounding blanks.
std::string normalised(std::string_view name) {
  while (!name.empty() && std::isspace(static_cast<unsigned char>(name.front()))) name.remove_prefix(1);
  while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.remove_suffix(1);
  std::string lower(name);
  // The lambda takes an unsigned char because std::tolower is undefined for negative values, which
  // a plain char of 0x80 or above can be.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower;
}

std::optional<std::string_view> converter_for(std::string_view name) {
  const std::string lower = normalised(name);
  for (const auto& l : kLabels) {
    if (l.label == lower) return l.converter;
  }
  return std::nullopt;
}

// Names the charset detector gives that are no label ("uhc" is what it reports for
// EUC-KR text, whose superset windows-949 is).
constexpr Label kDetectorNames[] = {
    {"uhc", "windows-949"},        {"euc-tw", "EUC-TW"}, {"ibm852", "ibm-852"},
    {"ibm855", "ibm-855"}, {"mac-centraleurope", "macos-29-10.2"},
};

// The converter of an encoding the charset detector names.
std::optional<std::string_view> detected_converter(std::string_view name) {
  // Labels come first and the detector's own names second. decode_with_label calls converter_for
  // directly, so "uhc" is accepted from the detector but not as a label.
  if (auto converter = converter_for(name)) return converter;
  const std::string lower = normalised(name);
  for (const auto& n : kDetectorNames)
    if (n.label == lower) return n.converter;
  return std::nullopt;
}

// Gives an empty string when the detector reports an error; neither table has an empty name, so
// the caller then finds no converter.
std::string detect(std::string_view bytes) {
  std::unique_ptr<std::remove_pointer_t<uchardet_t>, decltype(&uchardet_delete)> detector(uchardet_new(),
                                                                                          uchardet_delete);
  if (uchardet_handle_data(detector.get(), bytes.data(), bytes.size()) != 0) return {};
  // The detector settles its answer when told that the data has ended, so the name is read only
  // after this call.
  uchardet_data_end(detector.get());
  const char* name = uchardet_get_charset(detector.get());
  return name ? name : "";
}

// windows-1252 as the Encoding Standard defines it: bytes ICU leaves unmapped are
// the C1 controls of the same value, so no byte is malformed.
std::string decode_windows_1252(std::string_view bytes) {
  // Indexed by the byte less 0x80: 0x80 gives U+20AC, while 0x81 stays U+0081. Bytes outside 0x80
  // to 0x9F are their own code point, as 0xE9 is U+00E9.
  static constexpr char16_t kHigh[32] = {0x20AC, 0x81,   0x201A, 0x192,  0x201E, 0x2026, 0x2020, 0x2021,
                                         0x2C6,  0x2030, 0x160,  0x2039, 0x152,  0x8D,   0x17D,  0x8F,
                                         0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                         0x2DC,  0x2122, 0x161,  0x203A, 0x153,  0x9D,   0x17E,  0x178};
  std::u32string out;
  for (unsigned char b : bytes) out.push_back(b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : b);
  return utf8::from_u32(out);
}

// Writes U+FFFD for a malformed or unmapped sequence (ICU's own substitute is U+001A
// for many single-byte code pages).
void replace_with_fffd(const void*, UConverterToUnicodeArgs* args, const char*, int32_t, UConverterCallbackReason reason,
                       UErrorCode* status) {
  // The later reasons are reset, close and clone notices, which carry no bytes to replace. For the
  // others the status arrives as a failure and has to be cleared, or the write below would do
  // nothing and the conversion would stop.
  if (reason > UCNV_IRREGULAR) return;
  *status = U_ZERO_ERROR;
  static constexpr UChar kReplacement[] = {0xFFFD};
  ucnv_cbToUWriteUChars(args, kReplacement, 1, 0, status);
}

// Refuse lets a caller turn to another reading or report an error; decode_with_label uses Replace
// to keep the readable part of a damaged text.
enum class Malformed { Refuse, Replace };

// Decodes with an ICU converter; a malformed sequence gives nothing, or U+FFFD.
std::optional<std::string> decode_with(std::string_view converter_name, std::string_view bytes,
                                       Malformed malformed = Malformed::Refuse) {
  // UTF-8 input skips the trip through UTF-16: it is checked and copied as it stands, including
  // any byte-order mark the caller has not removed.
  if (converter_name == "UTF-8") {
    if (malformed == Malformed::Replace) return utf8::lossy(bytes);
    if (utf8::find_invalid(bytes)) return std::nullopt;
    return std::string(bytes);
  }
  // The mode does not matter here, since every byte has a character.
  if (converter_name == "windows-1252") return decode_windows_1252(bytes);
  if (converter_name == "replacement") return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  // Copied into a string because ucnv_open needs a terminated name, which a string_view does not
  // promise.
  UConverter* conv = ucnv_open(std::string(converter_name).c_str(), &status);
  if (U_FAILURE(status)) return std::nullopt;
  std::unique_ptr<UConverter, decltype(&ucnv_close)> guard(conv, ucnv_close);
  // ICU substitutes by default, so Refuse has to install the stopping callback; a malformed
  // sequence then shows as a failed status after ucnv_toUChars.
  if (malformed == Malformed::Replace)
    ucnv_setToUCallBack(conv, replace_with_fffd, nullptr, nullptr, nullptr, &status);
  else
    ucnv_setToUCallBack(conv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  // Two units for each byte and four spare, so 3 bytes get room for 10. A text needing more would
  // end in ICU's buffer overflow status, which counts as a failure below, and not in a cut text.
  std::u16string utf16(bytes.size() * 2 + 4, u'\0');
  const int32_t length = ucnv_toUChars(conv, reinterpret_cast<UChar*>(utf16.data()), static_cast<int32_t>(utf16.size()),
                                       bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  utf16.resize(static_cast<std::size_t>(length));
  // One UTF-16 unit takes at most 3 bytes in UTF-8, and a surrogate pair takes 4 for its two
  // units; the extra byte leaves room for the terminator.
  std::string out(utf16.size() * 3 + 1, '\0');
  int32_t out_length = 0;
  status = U_ZERO_ERROR;
  // U_SENTINEL as the substitute makes an unpaired surrogate an error. The length is passed
  // explicitly, so NUL characters inside the text survive and callers can test for them.
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &out_length,
                     reinterpret_cast<const UChar*>(utf16.data()), static_cast<int32_t>(utf16.size()),
                     malformed == Malformed::Replace ? 0xFFFD : U_SENTINEL, nullptr, &status);
  if (U_FAILURE(status)) return std::nullopt;  // unpaired surrogates
  out.resize(static_cast<std::size_t>(out_length));
  return out;
}

}  // namespace

std::string auto_detect_decode(std::string_view bytes) {
  const auto converter = detected_converter(detect(bytes));
  if (!converter) return utf8::lossy(bytes);
  std::string_view name = *converter;
  std::string_view rest = bytes;
  // A mark overrides the detected converter, but is looked at only once one was found. It is cut
  // off first, since decoding would keep it as a character: FF FE 41 00 leaves 41 00, which reads
  // as "A".
  if (rest.size() >= 3 && rest.starts_with("\xEF\xBB\xBF")) {
    name = "UTF-8";
    rest.remove_prefix(3);
  } else if (rest.size() >= 2 && rest.starts_with("\xFF\xFE")) {
    name = "UTF-16LE";
    rest.remove_prefix(2);
  } else if (rest.size() >= 2 && rest.starts_with("\xFE\xFF")) {
    name = "UTF-16BE";
    rest.remove_prefix(2);
  }
  if (auto decoded = decode_with(name, rest)) return *decoded;
  // One malformed sequence is enough to drop the chosen converter; the fallback reads the whole
  // input again, mark included.
  return utf8::lossy(bytes);
}

}  // namespace utils::pdf

namespace utils::charset {

// An unknown label is read as UTF-8. The label alone picks the converter: the bytes are not
// searched for a mark, nor is the detector asked.
std::string decode_with_label(std::string_view bytes, std::string_view label) {
  const auto converter = pdf::converter_for(label);
  const std::string_view name = converter ? *converter : std::string_view("UTF-8");
  if (auto decoded = pdf::decode_with(name, bytes, pdf::Malformed::Replace)) return *decoded;
  return utf8::lossy(bytes);
}

}  // namespace utils::charset

namespace utils::charset {
namespace {

struct ByteOrderMark {
  // The UTF-32 marks contain zero bytes and so are given with their length; a bare literal would
  // end at the first zero and leave FF FE, the UTF-16LE mark.
  std::string_view bytes;
  std::string_view converter;
};
// Longest first: the UTF-32LE mark begins with the UTF-16LE one.
constexpr ByteOrderMark kMarks[] = {{std::string_view("\xFF\xFE\0\0", 4), "UTF-32LE"},
                                    {std::string_view("\0\0\xFE\xFF", 4), "UTF-32BE"},
                                    {"\xEF\xBB\xBF", "UTF-8"},
                                    {"\xFF\xFE", "UTF-16LE"},
                                    {"\xFE\xFF", "UTF-16BE"}};

// The readings of a text in UTF-32 or UTF-16 without a mark, in either byte order, that
// decode; the likelier order (where the zero bytes of ASCII characters stand) first.
std::vector<std::pair<std::string_view, std::string>> wide_readings(std::string_view bytes) {
  // Zero bytes counted by their position within groups of four. "AB" in UTF-16LE is 41 00 42 00,
  // with zeros at 1 and 3; "A" in UTF-32LE is 41 00 00 00, with zeros at 1, 2 and 3.
  std::size_t zeros_at[4] = {0, 0, 0, 0};
  for (std::size_t i = 0; i < bytes.size(); ++i)
    if (bytes[i] == '\0') ++zeros_at[i % 4];
  std::vector<std::string_view> names;
  // A length that is no multiple of the unit size rules the encoding out: 6 bytes are tried as
  // UTF-16 only, and an odd length yields no reading at all.
  if (bytes.size() % 4 == 0) {
    names.push_back(zeros_at[3] >= zeros_at[0] ? "UTF-32LE" : "UTF-32BE");
    names.push_back(zeros_at[3] >= zeros_at[0] ? "UTF-32BE" : "UTF-32LE");
  }
  if (bytes.size() % 2 == 0) {
    const bool little = zeros_at[1] + zeros_at[3] >= zeros_at[0] + zeros_at[2];
    names.push_back(little ? "UTF-16LE" : "UTF-16BE");
    names.push_back(little ? "UTF-16BE" : "UTF-16LE");
  }
  // Strict decoding weeds out most wrong widths: 41 00 42 00 taken as UTF-32LE would be 0x420041,
  // beyond U+10FFFF, and is dropped.
  std::vector<std::pair<std::string_view, std::string>> out;
  for (auto name : names)
    if (auto decoded = pdf::decode_with(name, bytes)) out.emplace_back(name, std::move(*decoded));
  return out;
}

// Of the wide readings, the one that is text: no NUL, few characters no text holds,
// and the fewest of those and of script breaks (the likelier byte order on a tie).
std::optional<std::string> wide_text(std::string_view bytes) {
  std::optional<std::string> best;
  std::size_t best_cost = 0;
  for (auto& [name, text] : wide_readings(bytes)) {
    const auto judged = reading::judge(text);
    if (judged.nul > 0 || !judged.mostly_text(16)) continue;
    // The strict comparison keeps the earlier reading on equal cost, so the order of wide_readings
    // matters, with UTF-32 ahead of UTF-16.
    if (!best || judged.cost() < best_cost) {
      best = std::move(text);
      best_cost = judged.cost();
    }
  }
  return best;
}

// Removing zero bytes keeps valid UTF-8 valid, as they never occur inside a multi-byte character.
std::string without_nul(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '\0') out += c;
  return out;
}

}  // namespace

tl::expected<std::string, std::string> decode_text_file(std::string_view bytes) {
  // A reading that decodes but contains a NUL is refused too, as happens with 00 00 in UTF-16.
  const auto text_of = [](std::optional<std::string> decoded) -> std::optional<std::string> {
    if (decoded && decoded->find('\0') == std::string::npos) return decoded;
    return std::nullopt;
  };
  // The first matching mark is final: if the rest does not decode, the result is an error and no
  // other encoding is tried.
  for (const auto& mark : kMarks) {
    if (!bytes.starts_with(mark.bytes)) continue;
    if (auto text = text_of(pdf::decode_with(mark.converter, bytes.substr(mark.bytes.size())))) return *text;
    return tl::unexpected(fmt::format("it begins with a {} byte-order mark but is not valid {}", mark.converter,
                                      mark.converter));
  }
  const bool valid_utf8 = !utf8::find_invalid(bytes);
  // Zero bytes hint at UTF-16 or UTF-32 without a mark. Such text can also lack them, for instance
  // when purely Chinese, and then goes on to the checks below.
  if (bytes.find('\0') != std::string_view::npos) {
    // Valid UTF-8 with a stray NUL is that text: UTF-16 or UTF-32 of the same bytes reads
    // as the characters of pairs of letters, and UTF-8 is what a text most likely is.
    if (valid_utf8 && reading::judge(bytes).mostly_text(32)) return without_nul(bytes);
    if (auto text = wide_text(bytes)) return *text;
    return tl::unexpected(std::string("it holds zero bytes but is no UTF-16 or UTF-32 text"));
  }
  // Comes before the detector, so that a short valid text such as C3 A9 is not guessed to be in
  // some single-byte code page.
  if (valid_utf8) return std::string(bytes);
  const std::string detected = pdf::detect(bytes);
  if (const auto converter = pdf::detected_converter(detected))
    if (auto text = text_of(pdf::decode_with(*converter, bytes))) return *text;
  // Names the encoding as the detector gave it, also when no converter is known for that name.
  return tl::unexpected(detected.empty() ? std::string("its encoding could not be recognised")
                                         : fmt::format("it is not valid {}, the encoding it looks like", detected));
}

}  // namespace utils::charset
