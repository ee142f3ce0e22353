#pragma once
// Point identifiers: unsigned numbers or UUIDs, ordered numbers first.
#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "points.pb.h"

namespace vector_server {

struct PointKey {
  bool is_uuid = false;
  std::uint64_t num = 0;
  std::array<std::uint8_t, 16> uuid{};

  auto operator<=>(const PointKey&) const = default;
  bool operator==(const PointKey&) const = default;
};

// Accepts the hyphenated 8-4-4-4-12 form and the 32-digit form, any case.
std::optional<std::array<std::uint8_t, 16>> parse_uuid(std::string_view text);
std::string format_uuid(const std::array<std::uint8_t, 16>& bytes);

std::optional<PointKey> to_key(const qdrant::PointId& id);
qdrant::PointId to_point_id(const PointKey& key);
std::string describe(const PointKey& key);

struct PointKeyHash {
  std::size_t operator()(const PointKey& k) const noexcept;
};

}  // namespace vector_server
