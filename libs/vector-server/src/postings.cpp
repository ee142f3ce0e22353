/*
 * Keeps an ascending list of distinct slots, inside the object while it is small and in a heap
 * array once it outgrows that. Whether capacity_ exceeds kInPlace decides which storage is in use,
 * so the two must change together.
 */
#include "vector_server/postings.hpp"

#include <algorithm>
#include <utility>

namespace vector_server {

Postings::~Postings() {
  if (capacity_ > kInPlace) delete[] heap_;
}

Postings::Postings(Postings&& other) noexcept : size_(other.size_), capacity_(other.capacity_) {
  if (capacity_ > kInPlace) {
    heap_ = other.heap_;
  } else {
    std::copy(other.in_place_, other.in_place_ + size_, in_place_);
  }
  // The source is left empty and in place, so its destructor does not free the array taken over.
  other.size_ = 0;
  other.capacity_ = kInPlace;
}

Postings& Postings::operator=(Postings&& other) noexcept {
  if (this != &other) {
    this->~Postings();
    new (this) Postings(std::move(other));
  }
  return *this;
}

// Grown by a quarter rather than doubled, as the sparse postings are.
void Postings::grow() {
  // The added 2 guarantees growth where a quarter rounds down to 0: 3 becomes 5.
  const std::uint32_t capacity = capacity_ + capacity_ / 4 + 2;
  auto* grown = new std::uint32_t[capacity];
  std::copy(data(), data() + size_, grown);
  if (capacity_ > kInPlace) delete[] heap_;
  heap_ = grown;
  capacity_ = capacity;
}

void Postings::insert(std::uint32_t slot) {
  if (size_ == 0 || data()[size_ - 1] < slot) {
    if (size_ == capacity_) grow();
    data()[size_++] = slot;
    return;
  }
  std::uint32_t* at = std::lower_bound(data(), data() + size_, slot);
  if (at != data() + size_ && *at == slot) return;
  // Kept as an index because grow() moves the storage and would leave `at` dangling.
  const auto pos = static_cast<std::size_t>(at - data());
  if (size_ == capacity_) grow();
  std::copy_backward(data() + pos, data() + size_, data() + size_ + 1);
  data()[pos] = slot;
  ++size_;
}

bool Postings::erase(std::uint32_t slot) {
  std::uint32_t* at = std::lower_bound(data(), data() + size_, slot);
  if (at == data() + size_ || *at != slot) return false;
  std::copy(at + 1, data() + size_, at);
  --size_;
  return true;
}

}  // namespace vector_server
