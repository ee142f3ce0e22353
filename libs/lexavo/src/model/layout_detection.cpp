/*
 * Turns a class number into a ClassName; a number out of range gives nullopt.
 */
#include "lexavo/model/layout_detection.hpp"

namespace lexavo::model {

std::optional<ClassName> class_name(std::uint64_t index) {
  if (index >= kClassCount) return std::nullopt;
  return static_cast<ClassName>(index);
}

}  // namespace lexavo::model
