/*
 * Stores sparse vectors in two forms: postings per index, holding slots and values, and a packed
 * list of indices per slot that leads back to those postings. Adding a point feeds both; reading
 * or scoring one slot walks its index list and looks up each value. A search takes weights
 * computed beforehand for the same query, walks the postings of its terms over ranges of slots, on
 * a pool when there is enough work, and merges what the ranges found. Slots must arrive in
 * ascending order without gaps, as the index lists are kept by position.
 */
#include "vector_server/sparse_space.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "vector_server/postings_walk.hpp"
#include "vector_server/distance.hpp"

namespace vector_server {

// Binary search, so the slots must be ascending. The slot must also be in this list: the position
// found is not compared with it, and a missing slot would yield another point's value or read past
// the end.
float SparsePostings::value_of(std::uint32_t slot) const {
  auto it = std::lower_bound(slots_.begin(), slots_.end(), slot);
  return values_[static_cast<std::size_t>(it - slots_.begin())];
}

// Stores each index as its distance from the previous one, seven bits to a byte, lowest first,
// with the top bit set while more bytes follow. For 100 and 300 the gaps are 100 and 200, packed
// as 0x64 and then 0xC8 0x01. The input must ascend, or the unsigned gap wraps around.
void IndexLists::append(const std::vector<std::uint32_t>& ascending) {
  std::vector<std::uint8_t> packed;
  packed.reserve(ascending.size() * 2);
  std::uint32_t previous = 0;
  for (std::uint32_t index : ascending) {
    std::uint32_t gap = index - previous;
    previous = index;
    while (gap >= 0x80) {
      packed.push_back(static_cast<std::uint8_t>((gap & 0x7f) | 0x80));
      gap >>= 7;
    }
    packed.push_back(static_cast<std::uint8_t>(gap));
  }
  // A list longer than a chunk gets a chunk of its own; the next one starts afresh.
  if (used_ + packed.size() > kChunk) {
    chunks_.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(std::max(kChunk, packed.size())));
    used_ = 0;
  }
  // No slot number is recorded: the position of this entry is the slot, so each slot needs exactly
  // one call, even for an empty list.
  where_.push_back({static_cast<std::uint32_t>(chunks_.size() - 1), static_cast<std::uint32_t>(used_),
                    static_cast<std::uint32_t>(packed.size())});
  std::copy(packed.begin(), packed.end(), chunks_.back().get() + used_);
  // An oversized list marks its chunk as full, which sends the next non-empty list to a new chunk.
  used_ = packed.size() > kChunk ? kChunk : used_ + packed.size();
}

// The vector must be sorted by index for the packed list, and the slot must be the next one in
// order.
void SparseSpace::add(std::uint32_t slot, const SparseVec& vector) {
  std::vector<std::uint32_t> indices;
  indices.reserve(vector.size());
  for (const auto& e : vector) {
    postings_[e.index].emplace_back(slot, e.value);
    indices.push_back(e.index);
  }
  indices_.append(indices);
  present_.push_back(1);
  ++live_docs_;
}

// A point without this vector still takes up a position in both arrays; otherwise the entries of
// later slots would shift.
void SparseSpace::skip(std::uint32_t /*slot*/) {
  indices_.append({});
  present_.push_back(0);
}

void SparseSpace::remove(std::uint32_t slot) {
  if (!has(slot)) return;
  indices_.for_each(slot, [&](std::uint32_t index) {
    auto& p = postings_.at(index);
    p.point_removed(p.value_of(slot));
  });
  --live_docs_;
}

SparseVec SparseSpace::vector(std::uint32_t slot) const {
  SparseVec out;
  if (!has(slot)) return out;
  indices_.for_each(slot, [&](std::uint32_t index) { out.push_back({index, postings_.at(index).value_of(slot)}); });
  return out;
}

// The BM25 form of IDF. The "+ 1" inside the logarithm keeps the weight positive for
// terms found in more than half the points: without it those terms would score negative
// and a match would rank below no match at all.
double SparseSpace::idf(double holders, double total) const {
  // With 10 points, a term held by 2 weighs ln(8.5 / 2.5 + 1), about 1.48, and one held by 8
  // weighs ln(2.5 / 8.5 + 1), about 0.26.
  return std::log((total - holders + 0.5) / (holders + 0.5) + 1.0);
}

// Returns one weight per query term, in query order, which scoring and searching rely on to pair
// them up. Without IDF the weight is just the query's value. With a corpus, both the total and the
// holders are counted inside it, at the cost of reading each term's whole postings list.
std::vector<double> SparseSpace::weigh(const SparseVec& query, const SlotSet* corpus) const {
  std::vector<double> weights;
  weights.reserve(query.size());
  double total = static_cast<double>(live_docs_);
  if (idf_ && corpus) {
    total = 0;
    corpus->for_each([&](std::size_t slot) { total += has(static_cast<std::uint32_t>(slot)) ? 1 : 0; });
  }
  for (const auto& q : query) {
    double w = static_cast<double>(q.value);
    if (idf_) {
      auto it = postings_.find(q.index);
      double holders = 0;
      if (it != postings_.end() && !corpus) holders = it->second.live();
      if (it != postings_.end() && corpus) {
        const auto& slots = it->second.slots();
        const auto& values = it->second.values();
        for (std::size_t i = 0; i < slots.size(); ++i) holders += corpus->test(slots[i]) && values[i] != 0.0f ? 1 : 0;
      }
      w *= idf(holders, total);
    }
    weights.push_back(w);
  }
  return weights;
}

// Merges two ascending sequences, the query and the slot's indices, so the query must be sorted by
// index. A slot without a vector scores 0, the same as one that shares no term.
float SparseSpace::score(const SparseVec& query, const std::vector<double>& weights, std::uint32_t slot) const {
  if (!has(slot)) return 0.0f;
  double s = 0;
  std::size_t i = 0;
  indices_.for_each(slot, [&](std::uint32_t index) {
    while (i < query.size() && query[i].index < index) ++i;
    if (i < query.size() && query[i].index == index) {
      s += weights[i] * postings_.at(index).value_of(slot);
      ++i;
    }
  });
  return static_cast<float>(s);
}

std::vector<std::pair<float, std::uint32_t>> SparseSpace::search(const SparseVec& query,
                                                                 const std::vector<double>& weights, std::size_t k,
                                                                 const SlotSet& allowed, TaskPool* pool) const {
  const std::size_t allowed_count = allowed.count();
  std::vector<WalkTerm> terms;
  std::size_t work = 0;
  for (std::size_t i = 0; i < query.size(); ++i) {
    auto it = postings_.find(query[i].index);
    if (it == postings_.end()) continue;
    const SparsePostings& p = it->second;
    const double weight = weights[i];
    // The most this term can add to a score: a negative weight gains most from the smallest value.
    // With weight -2 and values from -1 to 3 this is 2, while the magnitude below is 6. The bound
    // is later raised to at least 0, because a point lacking the term gets nothing from it.
    const double top = weight * static_cast<double>(weight >= 0 ? p.largest() : p.smallest());
    const double magnitude =
        std::abs(weight) * std::max(std::abs(static_cast<double>(p.largest())), std::abs(static_cast<double>(p.smallest())));
    // When the list is far longer than the set of allowed slots, its cost is counted by the
    // allowed slots and not by its length.
    const bool step = p.size() > allowed_count * kLookupFactor;
    terms.push_back({p.slots().data(), p.values().data(), p.size(), weight, std::max(0.0, top), magnitude, step});
    work += step ? allowed_count : p.size();
  }

  // Slot ranges are walked apart (on the pool when there is enough work), each
  // skipping by the best k-th score any of them has reached.
  const std::size_t slot_count = present_.size();
  // At least one chunk, even with no matching terms, so the first result list exists. The upper
  // limit leaves about 64 slots or more to a chunk.
  const std::size_t chunks =
      pool ? std::clamp<std::size_t>(work / kChunkPostings, 1, std::max<std::size_t>(1, slot_count / 64)) : 1;
  const std::size_t span = word_aligned_span(slot_count, chunks);
  // Shared by all ranges, so a good score found in one lets the others skip more.
  std::atomic<float> kth{-std::numeric_limits<float>::infinity()};
  std::vector<std::vector<std::pair<float, std::uint32_t>>> found(chunks);
  auto search_range = [&](std::size_t chunk) {
    const auto from = static_cast<std::uint32_t>(chunk * span);
    const auto to = static_cast<std::uint32_t>(std::min(slot_count, (chunk + 1) * span));
    found[chunk] = walk_postings(terms, k, allowed, from, to, kth);
  };
  if (chunks == 1) search_range(0);
  else pool->share(chunks, kSearchThreads, [&](std::size_t chunk, std::size_t) { search_range(chunk); });
  std::vector<std::pair<float, std::uint32_t>> out = std::move(found[0]);
  for (std::size_t c = 1; c < chunks; ++c) out.insert(out.end(), found[c].begin(), found[c].end());
  // Each range selects only among its own slots, so the joined list must be cut to the best k
  // overall.
  keep_best(out, k);
  return out;
}

}  // namespace vector_server
