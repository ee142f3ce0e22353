#pragma once
// Slots holding one value of an indexed payload field, in ascending order: points
// arrive in slot order, so adding is mostly an append, and the list is read front to
// back. Up to two slots are held in place, without an allocation of their own: most
// tokens of a text index occur in one or two points.
#include <cstdint>

namespace vector_server {

class Postings {
 public:
  Postings() = default;
  ~Postings();
  Postings(Postings&& other) noexcept;
  Postings& operator=(Postings&& other) noexcept;
  Postings(const Postings&) = delete;
  Postings& operator=(const Postings&) = delete;

  void insert(std::uint32_t slot);
  bool erase(std::uint32_t slot);
  bool empty() const { return size_ == 0; }
  const std::uint32_t* begin() const { return data(); }
  const std::uint32_t* end() const { return data() + size_; }

 private:
  static constexpr std::uint32_t kInPlace = 2;
  const std::uint32_t* data() const { return capacity_ > kInPlace ? heap_ : in_place_; }
  std::uint32_t* data() { return capacity_ > kInPlace ? heap_ : in_place_; }
  void grow();

  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = kInPlace;
  union {
    std::uint32_t in_place_[kInPlace];
    std::uint32_t* heap_;
  };
};

}  // namespace vector_server
