#pragma once
// N-dimensional tensors in row-major order: an owning `Tensor` for inputs and a
// borrowing `TensorView` for outputs read in place.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "onnx_runtime/error.hpp"

namespace onnx_runtime {

// ONNX element type numbers of the types this layer moves in and out.
enum class ElementType : int { Float = 1, UInt8 = 2, Int8 = 3, Int32 = 6, Int64 = 7, Bool = 9, Double = 11 };

template <class T>
struct ElementTypeOf;
template <>
struct ElementTypeOf<float> {
  static constexpr ElementType value = ElementType::Float;
};
template <>
struct ElementTypeOf<std::uint8_t> {
  static constexpr ElementType value = ElementType::UInt8;
};
template <>
struct ElementTypeOf<std::int8_t> {
  static constexpr ElementType value = ElementType::Int8;
};
template <>
struct ElementTypeOf<std::int32_t> {
  static constexpr ElementType value = ElementType::Int32;
};
template <>
struct ElementTypeOf<std::int64_t> {
  static constexpr ElementType value = ElementType::Int64;
};
template <>
struct ElementTypeOf<double> {
  static constexpr ElementType value = ElementType::Double;
};

std::string to_string(ElementType type);

using Shape = std::vector<std::int64_t>;

// Number of elements a shape holds; an error for negative dimensions or overflow.
tl::expected<std::size_t, Error> element_count(std::span<const std::int64_t> shape);

namespace detail {
// Row-major offset of an index; an error when the rank or any coordinate is out of range.
tl::expected<std::size_t, Error> offset_of(std::span<const std::int64_t> shape, std::span<const std::int64_t> index);
}  // namespace detail

template <class T>
class TensorView {
 public:
  TensorView() = default;
  TensorView(const T* data, Shape shape) : data_(data), shape_(std::move(shape)) {
    size_ = 1;
    for (auto d : shape_) size_ *= static_cast<std::size_t>(d);
  }

  const Shape& shape() const { return shape_; }
  std::size_t rank() const { return shape_.size(); }
  std::int64_t dim(std::size_t axis) const { return shape_.at(axis); }
  std::size_t size() const { return size_; }
  std::span<const T> values() const { return {data_, size_}; }

  // Checked element access.
  tl::expected<T, Error> at(std::initializer_list<std::int64_t> index) const {
    auto off = detail::offset_of(shape_, std::span<const std::int64_t>(index.begin(), index.size()));
    if (!off) return tl::make_unexpected(off.error());
    return data_[*off];
  }

  // The contiguous run of the last axis at the given leading coordinates (rank - 1 of them).
  tl::expected<std::span<const T>, Error> row(std::initializer_list<std::int64_t> leading) const {
    if (shape_.empty() || leading.size() + 1 != shape_.size())
      return tl::make_unexpected(Error{ErrorKind::Shape, "row needs one coordinate less than the rank"});
    std::vector<std::int64_t> index(leading);
    index.push_back(0);
    auto off = detail::offset_of(shape_, index);
    if (!off) return tl::make_unexpected(off.error());
    return std::span<const T>(data_ + *off, static_cast<std::size_t>(shape_.back()));
  }

 private:
  const T* data_ = nullptr;
  Shape shape_;
  std::size_t size_ = 0;
};

template <class T>
class Tensor {
 public:
  // A tensor of zeros.
  static tl::expected<Tensor, Error> zeros(Shape shape) {
    auto n = element_count(shape);
    if (!n) return tl::make_unexpected(n.error());
    return Tensor(std::move(shape), std::vector<T>(*n));
  }
  // Takes the values over; they must fill the shape exactly.
  static tl::expected<Tensor, Error> from(Shape shape, std::vector<T> values) {
    auto n = element_count(shape);
    if (!n) return tl::make_unexpected(n.error());
    if (*n != values.size())
      return tl::make_unexpected(Error{
          ErrorKind::Shape,
          "data of " + std::to_string(values.size()) + " elements does not fill a shape of " + std::to_string(*n)});
    return Tensor(std::move(shape), std::move(values));
  }

  const Shape& shape() const { return shape_; }
  std::size_t size() const { return values_.size(); }
  std::span<T> values() { return values_; }
  std::span<const T> values() const { return values_; }
  TensorView<T> view() const { return TensorView<T>(values_.data(), shape_); }

  tl::expected<std::reference_wrapper<T>, Error> at(std::initializer_list<std::int64_t> index) {
    auto off = detail::offset_of(shape_, std::span<const std::int64_t>(index.begin(), index.size()));
    if (!off) return tl::make_unexpected(off.error());
    return std::ref(values_[*off]);
  }

 private:
  Tensor(Shape shape, std::vector<T> values) : shape_(std::move(shape)), values_(std::move(values)) {}
  Shape shape_;
  std::vector<T> values_;
};

}  // namespace onnx_runtime
