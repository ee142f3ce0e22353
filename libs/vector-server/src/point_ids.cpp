/*
 * Gives each appended key the next slot number and finds slots by key through an open-addressing
 * table with linear probing that stores slot numbers, not keys. An erased slot keeps its entry in
 * keys_ and is only marked dead, so the other slot numbers stay stable. The key-sorted list is
 * kept lazily: append and erase just record what changed, and in_order brings the list up to date
 * when it is asked for.
 */
#include "vector_server/point_ids.hpp"

#include <bit>
#include <iterator>

namespace vector_server {

std::size_t PointIds::home(const PointKey& key) const {
  // Multiplying and keeping the top bits spreads ids that differ only in high or only
  // in low bits (sequential numbers, multiples of a power of two) over the whole table.
  return static_cast<std::size_t>((PointKeyHash{}(key)*0x9E3779B97F4A7C15ull) >> shift_);
}

void PointIds::place(std::uint32_t slot) {
  const std::size_t mask = table_.size() - 1;
  std::size_t i = home(keys_[slot]);
  while (table_[i] != kFree) i = (i + 1) & mask;
  table_[i] = slot;
}

void PointIds::grow() {
  std::vector<std::uint32_t> old = std::move(table_);
  const std::size_t size = old.empty() ? 16 : old.size() * 2;
  table_.assign(size, kFree);
  shift_ = 64 - static_cast<unsigned>(std::countr_zero(size));
  for (std::uint32_t slot : old)
    if (slot != kFree) place(slot);
}

// Does not look for `key` first, so the caller must know it is not held yet.
std::uint32_t PointIds::append(const PointKey& key) {
  const auto slot = static_cast<std::uint32_t>(keys_.size());
  keys_.push_back(key);
  live_slots_.push_back(true);
  // With 16 buckets the 13th live key triggers growth (52 > 48), and an empty table grows to 16 at
  // once. The free buckets are what ends the probe loops.
  if ((live_ + 1) * 4 > table_.size() * 3) grow();  // at most three quarters full
  place(slot);
  ++live_;
  if (!resort_) {
    if (added_.size() < std::max<std::size_t>(1024, ordered_.size() / 8)) {
      added_.push_back(slot);
    } else {
      resort_ = true;
      std::vector<std::uint32_t>().swap(added_);
    }
  }
  return slot;
}

std::optional<std::uint32_t> PointIds::find(const PointKey& key) const {
  if (table_.empty()) return std::nullopt;
  const std::size_t mask = table_.size() - 1;
  for (std::size_t i = home(key); table_[i] != kFree; i = (i + 1) & mask)
    if (keys_[table_[i]] == key) return table_[i];
  return std::nullopt;
}

void PointIds::erase(std::uint32_t slot) {
  if (!live(slot)) return;
  const std::size_t mask = table_.size() - 1;
  std::size_t hole = home(keys_[slot]);
  while (table_[hole] != slot) hole = (hole + 1) & mask;
  // Linear probing without tombstones: later entries of the run move back into the hole
  // unless that would put them before their home bucket.
  for (std::size_t j = (hole + 1) & mask; table_[j] != kFree; j = (j + 1) & mask) {
    // An entry moves only if its home is at or before the hole, counted around the table: with 16
    // buckets, hole 14 and j 1, home 14 gives 3 >= 3 and moves, while home 0 gives 1 and stays.
    if (((j - home(keys_[table_[j]])) & mask) >= ((j - hole) & mask)) {
      table_[hole] = table_[j];
      hole = j;
    }
  }
  table_[hole] = kFree;
  live_slots_[slot] = false;
  --live_;
  ++erased_since_order_;
}

const std::vector<std::uint32_t>& PointIds::in_order() const {
  // Lets concurrent readers share one rebuild; append and erase do not take this lock, so they
  // must not overlap a reader.
  std::lock_guard lock(order_mu_);
  if (!resort_ && added_.empty() && erased_since_order_ == 0) return ordered_;
  auto by_key = [&](std::uint32_t a, std::uint32_t b) { return keys_[a] < keys_[b]; };
  auto dead = [&](std::uint32_t slot) { return !live_slots_[slot]; };
  if (resort_) {
    ordered_.clear();
    ordered_.reserve(live_);
    for (std::uint32_t slot = 0; slot < keys_.size(); ++slot)
      if (live_slots_[slot]) ordered_.push_back(slot);
    std::sort(ordered_.begin(), ordered_.end(), by_key);
  } else {
    std::erase_if(ordered_, dead);
    std::erase_if(added_, dead);
    std::sort(added_.begin(), added_.end(), by_key);
    const auto middle = static_cast<std::ptrdiff_t>(ordered_.size());
    ordered_.insert(ordered_.end(), added_.begin(), added_.end());
    std::inplace_merge(ordered_.begin(), ordered_.begin() + middle, ordered_.end(), by_key);
  }
  added_.clear();
  resort_ = false;
  erased_since_order_ = 0;
  return ordered_;
}

}  // namespace vector_server
