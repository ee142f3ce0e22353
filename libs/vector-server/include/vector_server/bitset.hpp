#pragma once
// Dense set of point slots, used to carry a filter's selection into the searches.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

namespace vector_server {

// The length of each of `parts` ranges that together cover `n` slots: a multiple of 64,
// so that every range starts on a word of a SlotSet.
inline std::size_t word_aligned_span(std::size_t n, std::size_t parts) {
  return ((n + parts - 1) / parts + 63) / 64 * 64;
}

class SlotSet {
 public:
  SlotSet() = default;
  explicit SlotSet(std::size_t size, bool all = false)
      : size_(size), words_((size + 63) / 64, all ? ~std::uint64_t{0} : 0) {
    trim();
  }

  std::size_t size() const { return size_; }
  // Grows to `size` slots; new slots are not set.
  void resize(std::size_t size) {
    size_ = size;
    words_.resize((size + 63) / 64, 0);
  }
  bool test(std::size_t i) const { return i < size_ && (words_[i >> 6] >> (i & 63)) & 1; }
  // The first set slot at or after `i`, size() when there is none.
  std::size_t next(std::size_t i) const {
    if (i >= size_) return size_;
    std::size_t w = i >> 6;
    std::uint64_t bits = words_[w] & (~std::uint64_t{0} << (i & 63));
    while (!bits) {
      if (++w >= words_.size()) return size_;
      bits = words_[w];
    }
    return std::min(size_, w * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
  }
  void set(std::size_t i) { words_[i >> 6] |= std::uint64_t{1} << (i & 63); }
  void reset(std::size_t i) { words_[i >> 6] &= ~(std::uint64_t{1} << (i & 63)); }

  SlotSet& operator&=(const SlotSet& o) {
    for (std::size_t w = 0; w < words_.size(); ++w) words_[w] &= w < o.words_.size() ? o.words_[w] : 0;
    return *this;
  }
  SlotSet& operator|=(const SlotSet& o) {
    for (std::size_t w = 0; w < words_.size() && w < o.words_.size(); ++w) words_[w] |= o.words_[w];
    return *this;
  }
  SlotSet& subtract(const SlotSet& o) {
    for (std::size_t w = 0; w < words_.size() && w < o.words_.size(); ++w) words_[w] &= ~o.words_[w];
    return *this;
  }
  std::size_t count() const {
    std::size_t n = 0;
    for (auto w : words_) n += static_cast<std::size_t>(std::popcount(w));
    return n;
  }
  template <typename F>
  void for_each(F&& f) const {
    for_each_in(0, size_, f);
  }
  // Set slots in [from, to); `from` is rounded down to a multiple of 64.
  template <typename F>
  void for_each_in(std::size_t from, std::size_t to, F&& f) const {
    std::size_t end = std::min(words_.size(), (to + 63) / 64);
    for (std::size_t w = from / 64; w < end; ++w) {
      std::uint64_t bits = words_[w];
      while (bits) {
        int b = std::countr_zero(bits);
        std::size_t slot = w * 64 + static_cast<std::size_t>(b);
        if (slot >= to) return;
        f(slot);
        bits &= bits - 1;
      }
    }
  }

 private:
  void trim() {
    if (size_ % 64 && !words_.empty()) words_.back() &= (std::uint64_t{1} << (size_ % 64)) - 1;
  }
  std::size_t size_ = 0;
  std::vector<std::uint64_t> words_;
};

}  // namespace vector_server
