/*
 * Checks, repairs, measures, trims and converts UTF-8 text. Validation and repair share one
 * hand-written sequence checker, while blank tests, trimming and UTF-32 conversion decode with
 * ICU's macros. Counting and prefix cutting only look for bytes that are not continuation bytes,
 * so they count characters reliably only in well-formed text. The functions keep no state, and
 * those returning a view point into the caller's bytes.
 */
#include "utils/utf8.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "byte_scan.hpp"

namespace utils::utf8 {
namespace {

// Length of the well-formed sequence starting at `i`, or 0 with `bad` set to the
// length of its maximal ill-formed subpart (at least 1).
std::size_t sequence_at(std::string_view s, std::size_t i, std::size_t& bad) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  const unsigned char b0 = p[i];
  bad = 1;
  if (b0 < 0x80) return 1;
  std::size_t need;
  // Only the second byte has a narrower range. It shuts out overlong forms (after E0 and F0),
  // surrogates (after ED) and values above U+10FFFF (after F4); later bytes take the full 80 to
  // BF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= n) {
      bad = k;
      return 0;
    }
    const unsigned char b = p[i + k];
    const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) {
      // The k bytes before the offending one form the bad part, and the offending byte is looked
      // at again. For E2 82 41, k is 2 at 41, so lossy writes one U+FFFD and then keeps the 'A'.
      bad = k;
      return 0;
    }
  }
  return need + 1;
}

// Calls visit(code point) for each character, U+FFFD for each invalid sequence,
// until visit returns false.
template <typename Visit>
void for_each_code_point(std::string_view text, Visit visit) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const int64_t n = static_cast<int64_t>(text.size());
  int64_t i = 0;
  while (i < n) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (!visit(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c))) return;
  }
}

}  // namespace

std::optional<std::size_t> find_invalid(std::string_view bytes) {
  std::size_t i = 0, bad = 0;
  while (i < bytes.size()) {
    i = static_cast<std::size_t>(byte_scan::skip_ascii(bytes.data() + i, bytes.data() + bytes.size()) - bytes.data());
    if (i == bytes.size()) break;
    // The skip may stop on a byte that is still ASCII; stepping over it here keeps the loop moving
    // and leaves sequence_at the non-ASCII leads.
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = sequence_at(bytes, i, bad);
    if (len == 0) return i;
    i += len;
  }
  return std::nullopt;
}

std::string lossy(std::string_view bytes) {
  // Valid input is copied in one go; the slower rebuild runs only when something needs replacing.
  if (!find_invalid(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t i = 0, bad = 0;
  while (i < bytes.size()) {
    std::size_t len = sequence_at(bytes, i, bad);
    if (len == 0) {
      out.append("\xEF\xBF\xBD");
      i += bad;
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

std::string_view prefix(std::string_view text, std::size_t chars) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      // The cut falls just before the lead byte of the first character beyond the limit, so no
      // sequence is split. Text with fewer characters comes back whole.
      if (seen == chars) return text.substr(0, i);
      ++seen;
    }
  }
  return text;
}

// Empty text counts as blank. An invalid sequence arrives as U+FFFD, which is not white space, so
// it makes the text non-blank.
bool is_blank(std::string_view text) {
  bool blank = true;
  for_each_code_point(text, [&](char32_t c) {
    blank = blank && u_isUWhiteSpace(static_cast<UChar32>(c));
    return blank;
  });
  return blank;
}

std::string_view trim(std::string_view text) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const int64_t n = static_cast<int64_t>(text.size());
  int64_t begin = 0;
  while (begin < n) {
    int64_t next = begin;
    UChar32 c;
    U8_NEXT(p, next, n, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  int64_t end = n;
  while (end > begin) {
    // Back up to the sequence's lead byte, then decode forward; it must end at `end`.
    int64_t start = end - 1;
    while (start > begin && end - start < 4 && (p[start] & 0xC0) == 0x80) --start;
    int64_t next = start;
    UChar32 c;
    U8_NEXT(p, next, n, c);
    // A decode that stops short of end means stray bytes follow the sequence, so trimming ends and
    // malformed bytes stay. With 'a' followed by E3 80 80 (U+3000), start backs up from 3 to 1,
    // next reaches 4, and end becomes 1.
    if (next != end || c < 0 || !u_isUWhiteSpace(c)) break;
    end = start;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::u32string to_u32(std::string_view text) {
  std::u32string out;
  // Each code point uses up at least one byte, so the byte count is enough room.
  out.reserve(text.size());
  for_each_code_point(text, [&](char32_t c) {
    out.push_back(c);
    return true;
  });
  return out;
}

void append_code_point(std::string& out, char32_t c) {
  uint8_t buf[4];
  int32_t len = 0;
  UBool error = false;
  // Surrogates and values above U+10FFFF set error and are written as U+FFFD instead.
  U8_APPEND(buf, len, 4, static_cast<UChar32>(c), error);
  if (error) {
    out.append("\xEF\xBF\xBD");
  } else {
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(len));
  }
}

std::string from_u32(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) append_code_point(out, c);
  return out;
}

}  // namespace utils::utf8
