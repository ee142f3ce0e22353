#pragma once
// Scans over long texts (JSON strings, UTF-8 checks), 16 bytes at a time: a run of
// ordinary bytes is passed over a block at a time, and the first byte that matters is
// found inside its block at once. Each stops short of the last block that is not
// whole; the caller's own byte loop reads on from where it stops.
#include <emmintrin.h>

namespace utils::byte_scan {

namespace detail {
inline __m128i block_at(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
// The lowest `n` bits of a block's byte mask.
inline int below(int mask, int n) { return mask & ((1 << n) - 1); }
}  // namespace detail

// The first byte from `p` on that is outside ASCII.
inline const char* skip_ascii(const char* p, const char* end) {
  for (; end - p >= 16; p += 16)
    if (const int high = _mm_movemask_epi8(detail::block_at(p))) return p + __builtin_ctz(static_cast<unsigned>(high));
  return p;
}

// The first byte from `p` on that ends a plain run of a JSON string: a quote, a backslash
// or a control character. `high` is set when a byte passed over is outside ASCII.
inline const char* skip_json_plain(const char* p, const char* end, bool& high) {
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), last_control = _mm_set1_epi8(0x1F);
  for (; end - p >= 16; p += 16) {
    const __m128i block = detail::block_at(p);
    const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(block, last_control), last_control);
    const __m128i special =
        _mm_or_si128(control, _mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash)));
    const int highs = _mm_movemask_epi8(block);
    if (const int stops = _mm_movemask_epi8(special)) {
      const int at = __builtin_ctz(static_cast<unsigned>(stops));
      high |= detail::below(highs, at) != 0;
      return p + at;
    }
    high |= highs != 0;
  }
  return p;
}

}  // namespace utils::byte_scan
