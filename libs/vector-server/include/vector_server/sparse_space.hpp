#pragma once
// Sparse vectors of one vector name. Each value is held once, in the postings of its
// index, which the searches read front to back; a slot keeps only the list of indices
// it holds, enough to rebuild its vector and to score it alone.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vector_server/bitset.hpp"
#include "vector_server/task_pool.hpp"

namespace vector_server {

struct SparseEntry {
  std::uint32_t index;
  float value;
};
using SparseVec = std::vector<SparseEntry>;  // sorted by index, no repeats

// Points holding one sparse index, in ascending slot order (slots only ever grow, so
// adding is an append), with their values alongside: a search reads both front to back.
class SparsePostings {
 public:
  void emplace_back(std::uint32_t slot, float value) {
    // Grown by a quarter rather than doubled: the lists hold most of the collection's
    // sparse bytes, and doubling would leave a third of them unused on average.
    if (slots_.size() == slots_.capacity()) {
      slots_.reserve(slots_.size() + slots_.size() / 4 + 4);
      values_.reserve(slots_.capacity());
    }
    slots_.push_back(slot);
    values_.push_back(value);
    largest_ = std::max(largest_, value);
    smallest_ = std::min(smallest_, value);
    if (value != 0.0f) ++live_;
  }
  // A point in the list, holding `value`, was removed; its posting stays, as slots are
  // never reused.
  void point_removed(float value) {
    if (value != 0.0f && live_ > 0) --live_;
  }
  std::size_t size() const { return slots_.size(); }
  // Live points holding a non-zero value of the index: the document frequency of the
  // weighting. A stored 0 is kept (the vector comes back as written) but is no occurrence.
  std::uint32_t live() const { return live_; }
  // The extremes of the values ever added (removed points' among them), which bound
  // what the index adds to any score.
  float largest() const { return largest_; }
  float smallest() const { return smallest_; }
  const std::vector<std::uint32_t>& slots() const { return slots_; }
  const std::vector<float>& values() const { return values_; }
  // The value stored for `slot`, which must be in the list.
  float value_of(std::uint32_t slot) const;

 private:
  std::vector<std::uint32_t> slots_;
  std::vector<float> values_;
  float largest_ = 0;
  float smallest_ = 0;
  std::uint32_t live_ = 0;
};

// Per slot, an ascending list of indices, each stored as its distance from the one
// before in as few bytes as it needs (7 bits a byte), packed back to back in fixed
// chunks: growing it never copies or frees a large block.
class IndexLists {
 public:
  void append(const std::vector<std::uint32_t>& ascending);
  template <typename F>
  void for_each(std::uint32_t slot, F&& f) const {
    const Where& w = where_[slot];
    const std::uint8_t* at = w.bytes ? chunks_[w.chunk].get() + w.offset : nullptr;
    const std::uint8_t* end = at + w.bytes;
    std::uint32_t index = 0;
    while (at < end) {
      std::uint32_t gap = 0;
      for (int shift = 0;; shift += 7) {
        const std::uint8_t b = *at++;
        gap |= static_cast<std::uint32_t>(b & 0x7f) << shift;
        if (!(b & 0x80)) break;
      }
      index += gap;
      f(index);
    }
  }
  std::size_t size() const { return where_.size(); }

 private:
  static constexpr std::size_t kChunk = std::size_t{1} << 18;
  struct Where {
    std::uint32_t chunk;
    std::uint32_t offset;
    std::uint32_t bytes;
  };
  std::vector<std::unique_ptr<std::uint8_t[]>> chunks_;
  std::size_t used_ = kChunk;  // bytes taken in the last chunk
  std::vector<Where> where_;
};

class SparseSpace {
 public:
  // A term held by this many times more points than the filter lets through is
  // matched by stepping through the allowed points rather than through its postings.
  static constexpr std::size_t kLookupFactor = 8;
  // Postings a search reads per slot range when it is shared out, and the threads
  // (the caller among them) it is shared among.
  static constexpr std::size_t kChunkPostings = 65536;
  static constexpr std::size_t kSearchThreads = 4;

  explicit SparseSpace(bool idf = false) : idf_(idf) {}

  // Slots must arrive in increasing order; `skip` records a slot without this vector.
  void add(std::uint32_t slot, const SparseVec& vector);
  void skip(std::uint32_t slot);
  // Takes a live slot out of the document frequencies (its postings stay, unreachable
  // through any allowed set).
  void remove(std::uint32_t slot);

  bool has(std::uint32_t slot) const { return slot < present_.size() && present_[slot]; }
  bool weighs_by_idf() const { return idf_; }
  SparseVec vector(std::uint32_t slot) const;

  // Each query value times its index's IDF weight (1 without the modifier). The document
  // frequencies are counted over the live points of `corpus` when one is given, else
  // over all live points.
  std::vector<double> weigh(const SparseVec& query, const SlotSet* corpus = nullptr) const;
  float score(const SparseVec& query, const std::vector<double>& weights, std::uint32_t slot) const;
  float score(const SparseVec& query, std::uint32_t slot) const { return score(query, weigh(query), slot); }
  // The best k allowed points by the weighted dot product, ties to the lower slot, best
  // first; a pool, when given, shares a large search among its workers. Each score is
  // the sum over the query's indices, in the query's order.
  std::vector<std::pair<float, std::uint32_t>> search(const SparseVec& query, const std::vector<double>& weights,
                                                      std::size_t k, const SlotSet& allowed,
                                                      TaskPool* pool = nullptr) const;
  std::vector<std::pair<float, std::uint32_t>> search(const SparseVec& query, std::size_t k, const SlotSet& allowed,
                                                      TaskPool* pool = nullptr) const {
    return search(query, weigh(query), k, allowed, pool);
  }

 private:
  double idf(double holders, double total) const;

  bool idf_;
  IndexLists indices_;
  std::vector<std::uint8_t> present_;
  std::unordered_map<std::uint32_t, SparsePostings> postings_;
  std::size_t live_docs_ = 0;
};

}  // namespace vector_server
