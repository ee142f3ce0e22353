#include "vector_server/dense_space.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <xmmintrin.h>

namespace vector_server {

namespace {
// Walking the graph costs roughly this many similarity evaluations per result slot
// it has to find; an exact scan costs one per allowed point.
constexpr double kGraphCostPerEf = 16.0;
constexpr std::size_t kParallelScanMin = 4096;
// Up to this k an exact scan keeps a heap of the best so far rather than every score.
constexpr std::size_t kHeapScanMax = 128;
// Inserters lock only the nodes they link, so they scale: the graph catches up with
// a large load several times sooner than with one.
constexpr std::size_t kIndexThreads = 4;
}  // namespace

// Measured on 384-dimensional clustered points (M 16, construction list 100), recall@10
// at a list of 128 was 0.99 at 200,000 points, 0.92 at 500,000 (256: 0.98) and 0.75 at a
// million, where 512 gave 0.95, 640 0.94-0.97 from one graph build to the next and 768
// 0.975: the list grows in proportion to the graph, 768 at a million, so that a build
// on the worse side of that spread still finds 0.95 of the true ten.
std::size_t default_search_list(std::size_t points) {
  constexpr std::size_t kBase = 128, kAtMillion = 768, kMax = 1024;
  return std::clamp<std::size_t>(points / 1000 * kAtMillion / 1000, kBase, kMax);
}

namespace {
std::vector<const float*> with_room_for(std::size_t n) {
  std::vector<const float*> v;
  v.reserve(n);
  return v;
}
}  // namespace

DenseSpace::DenseSpace(std::size_t dim, qdrant::Distance distance, HnswParams graph)
    : DenseSpace(dim, distance, kCodesFromBytes / (std::max<std::size_t>(dim, 1) * sizeof(float)), graph) {}

DenseSpace::DenseSpace(std::size_t dim, qdrant::Distance distance, std::size_t codes_from, HnswParams graph)
    : dim_(dim),
      distance_(distance),
      sim_(similarity_for(distance)),
      block_addresses_(with_room_for(kMaxBlocks)),
      graph_(dim, sim_, VectorBlocks{block_addresses_.data(), kBlockShift, dim}, graph),
      // Byte codes bound a dot product's error; distances would need bounds of their own.
      codes_from_(distance == qdrant::Cosine || distance == qdrant::Dot ? codes_from : 0) {
  blocks_.reserve(kMaxBlocks);
  present_.reserve(kMaxBlocks);
  for (std::size_t i = 0; i < kIndexThreads; ++i) indexers_.emplace_back([this] { index_loop(); });
}

DenseSpace::~DenseSpace() {
  {
    std::lock_guard lock(wake_mu_);
    stop_ = true;
  }
  wake_.notify_all();
  for (auto& t : indexers_) t.join();
}

void DenseSpace::ensure_block(std::uint32_t slot) {
  std::size_t block = slot / kBlock;
  while (blocks_.size() <= block) {
    if (blocks_.size() >= kMaxBlocks) throw std::length_error("too many points in one collection");
    blocks_.push_back(std::make_unique<float[]>(kBlock * dim_));
    block_addresses_.push_back(blocks_.back().get());
    present_.push_back(std::make_unique<std::uint8_t[]>(kBlock));
  }
}

void DenseSpace::put(std::uint32_t slot, const float* values) {
  ensure_block(slot);
  float* dst = blocks_[slot / kBlock].get() + (slot % kBlock) * dim_;
  std::memcpy(dst, values, dim_ * sizeof(float));
  if (distance_ == qdrant::Cosine) normalize(dst, dim_);
  present_[slot / kBlock][slot % kBlock] = 1;
  count_.store(slot + 1, std::memory_order_release);
  if (codes_) {
    codes_->put(slot, dst);
  } else if (codes_from_ && slot + 1 >= codes_from_) {
    // Once, when the space reaches that size: the vectors so far give the ranges.
    auto at = [&](std::size_t i) {
      return has(static_cast<std::uint32_t>(i)) ? vector(static_cast<std::uint32_t>(i)) : nullptr;
    };
    codes_ = std::make_unique<ScalarCodes>(dim_, slot + 1, at);
    for (std::uint32_t i = 0; i <= slot; ++i)
      if (has(i)) codes_->put(i, vector(i));
  }
  wake_.notify_one();
}

void DenseSpace::skip(std::uint32_t slot) {
  ensure_block(slot);
  present_[slot / kBlock][slot % kBlock] = 0;
  count_.store(slot + 1, std::memory_order_release);
}

bool DenseSpace::has(std::uint32_t slot) const {
  return slot < count_.load(std::memory_order_acquire) && present_[slot / kBlock][slot % kBlock];
}

const float* DenseSpace::vector(std::uint32_t slot) const {
  return blocks_[slot / kBlock].get() + (slot % kBlock) * dim_;
}

std::vector<float> DenseSpace::prepare(const float* values) const {
  std::vector<float> q(values, values + dim_);
  if (distance_ == qdrant::Cosine) normalize(q.data(), dim_);
  return q;
}

void DenseSpace::index_loop() {
  for (;;) {
    std::uint32_t slot;
    {
      std::unique_lock lock(wake_mu_);
      wake_.wait_for(lock, std::chrono::milliseconds(50),
                     [&] { return stop_ || claimed_ < count_.load(std::memory_order_acquire); });
      if (stop_) return;
      if (claimed_ >= count_.load(std::memory_order_acquire)) continue;
      slot = claimed_++;
    }
    if (present_[slot / kBlock][slot % kBlock]) graph_.insert(slot);
    std::lock_guard lock(wake_mu_);
    // Slots finish out of order; the indexed prefix grows only over finished ones.
    if (slot != indexed_upto_.load()) {
      finished_.insert(slot);
      continue;
    }
    std::uint32_t upto = slot + 1;
    for (auto it = finished_.begin(); it != finished_.end() && *it == upto; it = finished_.erase(it)) ++upto;
    indexed_upto_.store(upto);
  }
}

// Scores the allowed slots in [from, to) and appends them to `out`: the best k when k
// is small (a bounded heap at the end of `out`, the worst kept on top), otherwise every
// one scoring at least `floor`, as the caller keeps the best anyway. Slots are read in
// order, so the vectors stream from memory; the vector a few slots ahead is requested
// early, which hides the wait where one run of allowed slots ends and the next begins.
// The slots waiting to be scored sit in a small ring, so a scan allocates nothing of
// its own.
void DenseSpace::scan(const float* q, const SlotSet& allowed, std::size_t from, std::size_t to, std::size_t k,
                      std::vector<std::pair<float, std::uint32_t>>& out, float floor) const {
  constexpr std::size_t kAhead = 4, kRing = 8;
  static_assert(kRing > kAhead && (kRing & (kRing - 1)) == 0);
  const bool bounded = k <= kHeapScanMax;
  const auto heap = static_cast<std::ptrdiff_t>(out.size());  // where this scan's heap starts
  auto score = [&](std::uint32_t slot) {
    const std::pair<float, std::uint32_t> scored(sim_(q, vector(slot), dim_), slot);
    if (scored.first < floor) return;
    if (!bounded) {
      out.push_back(scored);
    } else if (out.size() - static_cast<std::size_t>(heap) < k) {
      out.push_back(scored);
      std::push_heap(out.begin() + heap, out.end(), better_scored);
    } else if (better_scored(scored, out[static_cast<std::size_t>(heap)])) {
      std::pop_heap(out.begin() + heap, out.end(), better_scored);
      out.back() = scored;
      std::push_heap(out.begin() + heap, out.end(), better_scored);
    }
  };
  std::uint32_t ring[kRing];
  std::size_t queued = 0, done = 0;
  allowed.for_each_in(from, to, [&](std::size_t slot) {
    if (!present_[slot / kBlock][slot % kBlock]) return;
    const char* ahead = reinterpret_cast<const char*>(vector(static_cast<std::uint32_t>(slot)));
    _mm_prefetch(ahead, _MM_HINT_T0);
    _mm_prefetch(ahead + 64, _MM_HINT_T0);
    ring[queued++ % kRing] = static_cast<std::uint32_t>(slot);
    if (queued - done > kAhead) score(ring[done++ % kRing]);
  });
  while (done < queued) score(ring[done++ % kRing]);
}

std::vector<std::pair<float, std::uint32_t>> DenseSpace::search(const std::vector<float>& q, std::size_t k,
                                                                const SlotSet& allowed, std::size_t ef, bool exact,
                                                                TaskPool* pool) const {
  std::vector<std::pair<float, std::uint32_t>> out;
  if (k == 0) return out;
  std::uint32_t count = count_.load(std::memory_order_acquire);
  std::uint32_t upto = std::min(indexed_upto_.load(), count);
  std::size_t selected = allowed.count();
  double selectivity = count ? static_cast<double>(std::max<std::size_t>(selected, 1)) / count : 1.0;
  // A walk that keeps only allowed points fills its list from a neighbourhood
  // 1/selectivity times wider than an unrestricted walk. Keeping max(2k, ef x
  // selectivity) of them explores about as far as an unrestricted walk with a list of
  // max(ef, 2k / selectivity), which finds the best k allowed points with near-exact
  // recall; a list of ef allowed points would explore 1/selectivity times further.
  const bool filtered = selected < count;
  std::size_t ef_eff = std::max(ef, k);
  if (filtered)
    ef_eff = std::max({k, 2 * k, static_cast<std::size_t>(std::ceil(static_cast<double>(ef) * selectivity))});
  bool use_graph =
      !exact && upto > 0 && kGraphCostPerEf * static_cast<double>(ef_eff) / selectivity < static_cast<double>(selected);

  if (use_graph) {
    auto is_allowed = [&](std::uint32_t slot) { return allowed.test(slot) && has(slot); };
    out = graph_.search(q.data(), k, ef_eff, is_allowed);
    scan(q.data(), allowed, upto, count, k, out, kNoFloor);
    // Slots being indexed right now can come from both sources.
    std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.second < b.second; });
    out.erase(std::unique(out.begin(), out.end(), [](auto& a, auto& b) { return a.second == b.second; }), out.end());
  } else if (selected < kParallelScanMin || !pool) {
    scan(q.data(), allowed, 0, count, k, out, kNoFloor);
  } else if (codes_) {
    out = shared_scan_by_codes(q, k, allowed, count, selected, *pool);
  } else {
    out = shared_scan(q, k, allowed, count, selected, *pool);
  }
  keep_best(out, k);
  return out;
}

}  // namespace vector_server
