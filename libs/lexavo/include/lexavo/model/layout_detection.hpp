#pragma once
// One region the layout model found on a page.

#include <array>
#include <cstdint>
#include <optional>

namespace lexavo::model {

// The detector's classes by model class index 0..14.
enum class ClassName : std::uint8_t {
  C0,
  C1,
  C2,
  C3,
  C4,
  C5,
  C6,
  C7,
  C8,
  C9,
  C10,
  C11,
  C12,
  C13,
  C14,
};

inline constexpr std::uint64_t kClassCount = 15;

// The class of a model class index; none above 14.
std::optional<ClassName> class_name(std::uint64_t index);
inline std::uint64_t class_index(ClassName c) { return static_cast<std::uint64_t>(c); }

struct LayoutDetection {
  std::array<float, 4> box{};  // x1, y1, x2, y2
  float score = 0;
  ClassName class_name = ClassName::C0;
  friend bool operator==(const LayoutDetection&, const LayoutDetection&) = default;
};

}  // namespace lexavo::model
