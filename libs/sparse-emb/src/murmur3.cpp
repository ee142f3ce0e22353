/*
 * Computes the 32-bit x86 variant of MurmurHash3: whole 4-byte blocks are mixed into the state,
 * then the 1 to 3 bytes left over, then the length.
 */
#include "sparse_emb/murmur3.hpp"

#include <cstring>

namespace sparse_emb {
namespace {

// r must lie between 1 and 31, since a shift by 32 bits is undefined.
constexpr std::uint32_t rotl(std::uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }

// Final mixing, which spreads the influence of each state bit over the whole result.
constexpr std::uint32_t fmix(std::uint32_t h) {
  h ^= h >> 16;
  h *= 0x85ebca6bU;
  h ^= h >> 13;
  h *= 0xc2b2ae35U;
  h ^= h >> 16;
  return h;
}

}  // namespace

std::uint32_t murmur3_x86_32(std::string_view data, std::uint32_t seed) {
  constexpr std::uint32_t c1 = 0xcc9e2d51U;
  constexpr std::uint32_t c2 = 0x1b873593U;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t len = data.size();
  const std::size_t blocks = len / 4;
  std::uint32_t h = seed;

  for (std::size_t i = 0; i < blocks; ++i) {
    // Blocks are read little-endian whatever the host order.
    std::uint32_t k = static_cast<std::uint32_t>(bytes[4 * i]) | static_cast<std::uint32_t>(bytes[4 * i + 1]) << 8 |
                      static_cast<std::uint32_t>(bytes[4 * i + 2]) << 16 |
                      static_cast<std::uint32_t>(bytes[4 * i + 3]) << 24;
    k *= c1;
    k = rotl(k, 15);
    k *= c2;
    h ^= k;
    h = rotl(h, 13);
    h = h * 5 + 0xe6546b64U;
  }

  const unsigned char* tail = bytes + blocks * 4;
  std::uint32_t k = 0;
  // The cases fall through to gather the remaining bytes: 7 bytes make one block and enter at case
  // 3. A multiple of 4 matches no case and leaves h as it is.
  switch (len & 3) {
    case 3: k ^= static_cast<std::uint32_t>(tail[2]) << 16; [[fallthrough]];
    case 2: k ^= static_cast<std::uint32_t>(tail[1]) << 8; [[fallthrough]];
    case 1:
      k ^= tail[0];
      k *= c1;
      k = rotl(k, 15);
      k *= c2;
      h ^= k;
  }
  h ^= static_cast<std::uint32_t>(len);
  return fmix(h);
}

}  // namespace sparse_emb
