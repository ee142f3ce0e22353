#include "utils/uuid.hpp"

#include <array>
#include <cstdint>
#include <random>

#include <openssl/rand.h>

namespace utils::uuid {

std::string v4() {
  std::array<std::uint8_t, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
    // The generator is not seeded (never on a running Linux system); an engine seeded from
    // the kernel still gives distinct identifiers.
    thread_local std::mt19937_64 rng{std::random_device{}()};
    for (auto& byte : b) byte = static_cast<std::uint8_t>(rng());
  }
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0x0f]);
  }
  return out;
}

}  // namespace utils::uuid
