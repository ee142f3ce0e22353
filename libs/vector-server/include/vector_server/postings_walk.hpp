#pragma once
// The best k points of a sparse query over one slot range, found by walking the
// query's postings side by side in slot order and skipping what cannot reach the
// current k-th best score.
#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "vector_server/bitset.hpp"

namespace vector_server {

struct WalkTerm {
  const std::uint32_t* slots;  // the term's postings in ascending slot order
  const float* values;
  std::size_t size;
  double weight;     // the query's value times the term's IDF
  double bound;      // the most the term adds to any score, never below 0
  double magnitude;  // the most the term's contribution is in absolute value
  bool step_allowed;  // far more postings than allowed points: step between allowed ones
};

// The k best allowed slots in [from, to) by score, ties to the lower slot, unranked.
// A slot's score is the sum of weight x value over the terms it holds, added up in
// the order of `terms`: the same float an exhaustive walk would give. `shared_kth`
// carries the best k-th score any range has reached so far, so that ranges walked
// side by side skip as much as one walk would.
std::vector<std::pair<float, std::uint32_t>> walk_postings(const std::vector<WalkTerm>& terms, std::size_t k,
                                                           const SlotSet& allowed, std::uint32_t from,
                                                           std::uint32_t to, std::atomic<float>& shared_kth);

}  // namespace vector_server
