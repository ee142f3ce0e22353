#pragma once
// A collection's point ids by slot, and the live slot of each id. The lookup is an
// open-addressing table of slots (a few bytes a point, the ids read from the slot list)
// where a tree would spend a node of some 80 bytes on each. Walks in id order (scrolls,
// listings) read an id-ordered list of live slots, brought up to date on the first walk
// after writes: new slots are sorted and merged in, dead ones dropped.
//
// Like the rest of a collection, writes must not overlap any other call; const calls may
// run side by side.
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "vector_server/point_key.hpp"

namespace vector_server {

class PointIds {
 public:
  // Gives `key`, which must not be live, the next slot.
  std::uint32_t append(const PointKey& key);
  // Takes a live slot out of the lookup; its key stays readable.
  void erase(std::uint32_t slot);
  std::optional<std::uint32_t> find(const PointKey& key) const;
  const PointKey& key(std::uint32_t slot) const { return keys_[slot]; }
  // Slots handed out so far, dead ones included.
  std::size_t slots() const { return keys_.size(); }
  bool live(std::uint32_t slot) const { return slot < live_slots_.size() && live_slots_[slot]; }
  std::size_t live() const { return live_; }

  // Calls f(slot) for each live slot in id order, from the first id not below `from`
  // (from the start without one), until f returns false.
  template <typename F>
  void walk_in_order(const PointKey* from, F&& f) const {
    const std::vector<std::uint32_t>& order = in_order();
    auto it = from ? std::lower_bound(order.begin(), order.end(), *from,
                                      [&](std::uint32_t slot, const PointKey& k) { return keys_[slot] < k; })
                   : order.begin();
    for (; it != order.end(); ++it)
      if (!f(*it)) return;
  }

 private:
  static constexpr std::uint32_t kFree = UINT32_MAX;
  std::size_t home(const PointKey& key) const;
  void grow();
  void place(std::uint32_t slot);
  const std::vector<std::uint32_t>& in_order() const;

  std::vector<PointKey> keys_;        // by slot, dead slots included
  std::vector<bool> live_slots_;      // by slot
  std::vector<std::uint32_t> table_;  // slots by hash of their key; size a power of two
  unsigned shift_ = 64;               // 64 - log2(table size)
  std::size_t live_ = 0;

  mutable std::mutex order_mu_;
  mutable std::vector<std::uint32_t> ordered_;  // live slots by id as of the last walk
  // Slots appended since the last walk, while few enough to merge; past that the next
  // walk sorts every live slot afresh rather than keep one entry a point for it.
  mutable std::vector<std::uint32_t> added_;
  mutable bool resort_ = false;
  mutable std::size_t erased_since_order_ = 0;
};

}  // namespace vector_server
