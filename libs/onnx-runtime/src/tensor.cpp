/*
 * Helpers for element types and shapes: readable type names, an overflow-checked element count and
 * the position of an index in a flat buffer.
 */
#include "onnx_runtime/tensor.hpp"

#include <limits>

#include <fmt/format.h>

namespace onnx_runtime {

std::string to_string(ElementType type) {
  switch (type) {
    case ElementType::Float: return "float32";
    case ElementType::UInt8: return "uint8";
    case ElementType::Int8: return "int8";
    case ElementType::Int32: return "int32";
    case ElementType::Int64: return "int64";
    case ElementType::Bool: return "bool";
    case ElementType::Double: return "float64";
  }
  // Reached for types outside the enumerators, since raw_tensor() casts whatever number the
  // runtime reports.
  return fmt::format("element type {}", static_cast<int>(type));
}

tl::expected<std::size_t, Error> element_count(std::span<const std::int64_t> shape) {
  // Starting at 1 makes an empty shape, a scalar, count as one element; {2, 3, 4} gives 24 and a
  // zero dimension gives 0.
  std::size_t n = 1;
  for (auto d : shape) {
    if (d < 0) return tl::make_unexpected(Error{ErrorKind::Shape, fmt::format("negative dimension {}", d)});
    auto ud = static_cast<std::size_t>(d);
    // Dividing the limit tests for overflow before multiplying; zero is excluded as a divisor.
    if (ud != 0 && n > std::numeric_limits<std::size_t>::max() / ud)
      return tl::make_unexpected(Error{ErrorKind::Shape, "shape too large"});
    n *= ud;
  }
  return n;
}

namespace detail {

tl::expected<std::size_t, Error> offset_of(std::span<const std::int64_t> shape, std::span<const std::int64_t> index) {
  if (index.size() != shape.size())
    return tl::make_unexpected(
        Error{ErrorKind::Shape, fmt::format("index of rank {} for a tensor of rank {}", index.size(), shape.size())});
  std::size_t off = 0;
  for (std::size_t axis = 0; axis < shape.size(); ++axis) {
    if (index[axis] < 0 || index[axis] >= shape[axis])
      return tl::make_unexpected(Error{
          ErrorKind::Shape, fmt::format("index {} out of range 0..{} on axis {}", index[axis], shape[axis], axis)});
    // Row-major order: for shape {2, 3} and index {1, 2}, the offset becomes 1, then 1 * 3 + 2 =
    // 5.
    off = off * static_cast<std::size_t>(shape[axis]) + static_cast<std::size_t>(index[axis]);
  }
  return off;
}

}  // namespace detail
}  // namespace onnx_runtime
