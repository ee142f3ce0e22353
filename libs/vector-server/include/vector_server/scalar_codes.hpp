#pragma once
// One byte per dimension for every vector of a dense space: a quarter of the float
// vector's bytes, which is what a large exact scan is bound by. Each dimension's byte
// spans the range the first vectors took in it. A vector keeps the length of its
// rounding error beside its bytes, so a score estimated from the bytes comes with a
// bound on how far the exact score can be from it: a scan ranks by the estimates and
// scores exactly only the points that the bounds cannot rule out.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vector_server {

class ScalarCodes {
 public:
  // The dimensions' ranges are those of the `n` vectors `vectors(i)`; later vectors
  // outside them are clamped, and their larger error is counted in their bound.
  template <typename VectorAt>
  ScalarCodes(std::size_t dim, std::size_t n, VectorAt&& vectors) : ScalarCodes(dim) {
    for (std::size_t i = 0; i < n; ++i)
      if (const float* v = vectors(i)) widen_ranges(v);
    fix_ranges();
  }

  // A query in the form its estimates are computed in.
  struct Query {
    std::vector<std::int16_t> weights;  // per dimension, padded with zeros
    double offset = 0;                  // what the ranges' lower ends add to every score
    double scale = 0;                   // of the weights' integer dot product
    double norm = 0;                    // of the query vector
    double slack = 0;                   // what rounding the query adds to every bound
  };
  Query prepare(const float* query) const;

  // Slots arrive in increasing order, as in the space.
  void put(std::uint32_t slot, const float* values);
  // The dot product of the query with the vector, estimated from its bytes, and how
  // far the exact dot product (as the float kernel computes it) can be from it.
  double estimate(const Query& q, std::uint32_t slot) const;
  double bound(const Query& q, std::uint32_t slot) const {
    return q.norm * error_[slot >> kBlockShift][slot & (kBlock - 1)] + q.slack;
  }
  // The first byte of the slot's codes, to request it from memory ahead of its turn.
  const std::uint8_t* codes(std::uint32_t slot) const {
    return codes_[slot >> kBlockShift].get() + static_cast<std::size_t>(slot & (kBlock - 1)) * stride_;
  }

 private:
  static constexpr unsigned kBlockShift = 10;
  static constexpr std::size_t kBlock = std::size_t{1} << kBlockShift;
  explicit ScalarCodes(std::size_t dim);
  void widen_ranges(const float* v);
  void fix_ranges();

  std::size_t dim_;
  std::size_t stride_;  // bytes per vector: the dimensions rounded up for the kernel
  std::vector<float> low_, high_;
  std::vector<double> step_;
  std::vector<std::unique_ptr<std::uint8_t[]>> codes_;
  std::vector<std::unique_ptr<float[]>> error_;
};

}  // namespace vector_server
