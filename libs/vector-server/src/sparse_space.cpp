#include "vector_server/sparse_space.hpp"

#include <algorithm>
#include <cmath>

#include "vector_server/distance.hpp"

namespace vector_server {

float SparsePostings::value_of(std::uint32_t slot) const {
  auto it = std::lower_bound(slots_.begin(), slots_.end(), slot);
  return values_[static_cast<std::size_t>(it - slots_.begin())];
}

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
  where_.push_back({static_cast<std::uint32_t>(chunks_.size() - 1), static_cast<std::uint32_t>(used_),
                    static_cast<std::uint32_t>(packed.size())});
  std::copy(packed.begin(), packed.end(), chunks_.back().get() + used_);
  used_ = packed.size() > kChunk ? kChunk : used_ + packed.size();
}

void SparseSpace::add(std::uint32_t slot, const SparseVec& vector) {
  std::vector<std::uint32_t> indices;
  indices.reserve(vector.size());
  for (const auto& e : vector) {
    postings_[e.index].emplace_back(slot, e.value);
    ++doc_freq_[e.index];
    indices.push_back(e.index);
  }
  indices_.append(indices);
  present_.push_back(1);
  ++live_docs_;
}

void SparseSpace::skip(std::uint32_t /*slot*/) {
  indices_.append({});
  present_.push_back(0);
}

void SparseSpace::remove(std::uint32_t slot) {
  if (!has(slot)) return;
  indices_.for_each(slot, [&](std::uint32_t index) {
    auto it = doc_freq_.find(index);
    if (it != doc_freq_.end() && --it->second == 0) doc_freq_.erase(it);
  });
  --live_docs_;
}

SparseVec SparseSpace::vector(std::uint32_t slot) const {
  SparseVec out;
  if (!has(slot)) return out;
  indices_.for_each(slot, [&](std::uint32_t index) { out.push_back({index, postings_.at(index).value_of(slot)}); });
  return out;
}

// The BM25 form of IDF over live points. The "+ 1" inside the logarithm keeps the
// weight positive for terms found in more than half the points: without it those terms
// would score negative and a match would rank below no match at all.
double SparseSpace::idf_of(std::uint32_t index) const {
  if (!idf_) return 1.0;
  auto it = doc_freq_.find(index);
  double n = it == doc_freq_.end() ? 0.0 : it->second;
  double total = static_cast<double>(live_docs_);
  return std::log((total - n + 0.5) / (n + 0.5) + 1.0);
}

float SparseSpace::score(const SparseVec& query, std::uint32_t slot) const {
  if (!has(slot)) return 0.0f;
  double s = 0;
  std::size_t i = 0;
  indices_.for_each(slot, [&](std::uint32_t index) {
    while (i < query.size() && query[i].index < index) ++i;
    if (i < query.size() && query[i].index == index) {
      s += static_cast<double>(query[i].value) * idf_of(index) * postings_.at(index).value_of(slot);
      ++i;
    }
  });
  return static_cast<float>(s);
}

std::vector<std::pair<float, std::uint32_t>> SparseSpace::search(const SparseVec& query, std::size_t k,
                                                                 const SlotSet& allowed, TaskPool* pool) const {
  struct Term {
    const SparsePostings* postings;
    double weight;
    bool step_allowed;  // step through the allowed points rather than the postings
  };
  const std::size_t allowed_count = allowed.count();
  std::vector<Term> terms;
  std::size_t work = 0;
  for (const auto& q : query) {
    auto it = postings_.find(q.index);
    if (it == postings_.end()) continue;
    const bool step = it->second.size() > allowed_count * kLookupFactor;
    terms.push_back({&it->second, static_cast<double>(q.value) * idf_of(q.index), step});
    work += step ? allowed_count : it->second.size();
  }

  // The accumulator has one cell per slot of the collection. Concurrent searches each
  // borrow one from a small free list instead of allocating and zeroing a collection-sized
  // array per query; only the cells a search touched are zeroed before it goes back.
  std::unique_ptr<std::vector<double>> buffer;
  {
    std::lock_guard lock(buffers_mu_);
    if (!free_buffers_.empty()) {
      buffer = std::move(free_buffers_.back());
      free_buffers_.pop_back();
    }
  }
  if (!buffer) buffer = std::make_unique<std::vector<double>>();
  auto& acc = *buffer;
  const std::size_t slot_count = present_.size();
  if (acc.size() < slot_count) acc.resize(slot_count, 0.0);

  // Slot ranges are scored apart (on the pool when there is enough work), each term
  // over its postings inside the range: a slot's sum is added up in the same order as
  // in one pass, and ranges never share a cell.
  const std::size_t chunks =
      pool ? std::clamp<std::size_t>(work / kChunkPostings, 1, std::max<std::size_t>(1, slot_count / 64)) : 1;
  const std::size_t span = word_aligned_span(slot_count, chunks);
  std::vector<std::vector<std::pair<float, std::uint32_t>>> found(chunks);
  auto search_range = [&](std::size_t chunk) {
    const std::uint32_t from = static_cast<std::uint32_t>(chunk * span);
    const std::uint32_t to = static_cast<std::uint32_t>(std::min(slot_count, (chunk + 1) * span));
    std::vector<std::uint32_t> touched;
    auto add = [&](std::uint32_t slot, double contribution) {
      if (acc[slot] == 0.0) touched.push_back(slot);
      acc[slot] += contribution;
      if (acc[slot] == 0.0) acc[slot] = 1e-300;  // keep "touched" distinct from "untouched"
    };
    for (const Term& t : terms) {
      const auto& slots = t.postings->slots();
      const auto& values = t.postings->values();
      const std::size_t first =
          static_cast<std::size_t>(std::lower_bound(slots.begin(), slots.end(), from) - slots.begin());
      const std::size_t last = static_cast<std::size_t>(
          std::lower_bound(slots.begin() + static_cast<std::ptrdiff_t>(first), slots.end(), to) - slots.begin());
      if (!t.step_allowed) {
        for (std::size_t j = first; j < last; ++j)
          if (allowed.test(slots[j])) add(slots[j], t.weight * values[j]);
        continue;
      }
      // Both sides are sorted: gallop through the postings from one allowed slot to the next.
      std::size_t pos = first;
      allowed.for_each_in(from, to, [&](std::size_t slot) {
        if (pos >= last) return;
        std::size_t step = 1, lo = pos, hi = pos;
        while (hi < last && slots[hi] < slot) {
          lo = hi + 1;
          hi += step;
          step *= 2;
        }
        pos = static_cast<std::size_t>(std::lower_bound(slots.begin() + static_cast<std::ptrdiff_t>(lo),
                                                        slots.begin() + static_cast<std::ptrdiff_t>(std::min(hi, last)),
                                                        static_cast<std::uint32_t>(slot)) -
                                       slots.begin());
        if (pos < last && slots[pos] == slot) add(static_cast<std::uint32_t>(slot), t.weight * values[pos]);
      });
    }
    auto& out = found[chunk];
    out.reserve(touched.size());
    for (std::uint32_t slot : touched) {
      out.emplace_back(static_cast<float>(acc[slot]), slot);
      acc[slot] = 0.0;
    }
    keep_best(out, k, /*ranked=*/false);
  };
  if (chunks == 1) search_range(0);
  else pool->share(chunks, kSearchThreads, search_range);
  {
    std::lock_guard lock(buffers_mu_);
    free_buffers_.push_back(std::move(buffer));
  }
  std::vector<std::pair<float, std::uint32_t>> out = std::move(found[0]);
  for (std::size_t c = 1; c < chunks; ++c) out.insert(out.end(), found[c].begin(), found[c].end());
  keep_best(out, k);
  return out;
}

}  // namespace vector_server
