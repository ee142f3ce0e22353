/*
 * Converts point ids between the protobuf message and PointKey, which holds either a number or the
 * 16 bytes of a UUID, and hashes the keys. Every accepted spelling of a UUID ends in the same
 * bytes, so it names the same point, and it is written back lowercase and hyphenated. Malformed
 * UUID text and ids with neither kind set give no value.
 */
#include "vector_server/point_key.hpp"

#include <algorithm>
#include <cstring>

namespace vector_server {

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

// The forms of a UUID clients send: hyphenated, 32 hex digits, or either behind
// "urn:uuid:"; hex digits in either case.
std::optional<std::array<std::uint8_t, 16>> parse_uuid(std::string_view text) {
  constexpr std::string_view kUrn = "urn:uuid:";
  // OR with 0x20 lowers A to Z and leaves `:` as it is, since its code already has that bit.
  if (text.size() > kUrn.size() &&
      std::equal(kUrn.begin(), kUrn.end(), text.begin(), [](char a, char b) { return a == (b | 0x20); }))
    text.remove_prefix(kUrn.size());
  std::string digits;
  if (text.size() == 36) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      bool dash_pos = i == 8 || i == 13 || i == 18 || i == 23;
      // Refuses a missing hyphen and a stray one alike, so exactly 32 characters remain for the
      // digit loop.
      if (dash_pos != (text[i] == '-')) return std::nullopt;
      if (!dash_pos) digits.push_back(text[i]);
    }
  } else if (text.size() == 32) {
    digits = text;
  } else {
    return std::nullopt;
  }
  std::array<std::uint8_t, 16> out{};
  for (std::size_t i = 0; i < 16; ++i) {
    int hi = hex_value(digits[2 * i]), lo = hex_value(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return out;
}

std::string format_uuid(const std::array<std::uint8_t, 16>& bytes) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    // Hyphens before these bytes land at text positions 8, 13, 18 and 23, where parse_uuid expects
    // them.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(hex[bytes[i] >> 4]);
    out.push_back(hex[bytes[i] & 15]);
  }
  return out;
}

std::optional<PointKey> to_key(const qdrant::PointId& id) {
  PointKey key;
  switch (id.point_id_options_case()) {
    case qdrant::PointId::kNum: key.num = id.num(); return key;
    case qdrant::PointId::kUuid: {
      auto bytes = parse_uuid(id.uuid());
      if (!bytes) return std::nullopt;
      key.is_uuid = true;
      key.uuid = *bytes;
      return key;
    }
    default: return std::nullopt;
  }
}

qdrant::PointId to_point_id(const PointKey& key) {
  qdrant::PointId id;
  if (key.is_uuid) id.set_uuid(format_uuid(key.uuid));
  else id.set_num(key.num);
  return id;
}

std::string describe(const PointKey& key) { return key.is_uuid ? format_uuid(key.uuid) : std::to_string(key.num); }

std::size_t PointKeyHash::operator()(const PointKey& k) const noexcept {
  if (!k.is_uuid) return std::hash<std::uint64_t>{}(k.num);
  std::uint64_t a, b;
  std::memcpy(&a, k.uuid.data(), 8);
  std::memcpy(&b, k.uuid.data() + 8, 8);
  // Multiplying one half first keeps equal halves from cancelling: a plain XOR would hash every
  // such UUID to the same value.
  return std::hash<std::uint64_t>{}(a ^ (b * 0x9E3779B97F4A7C15ull));
}

}  // namespace vector_server
