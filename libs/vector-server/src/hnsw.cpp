#include "vector_server/hnsw.hpp"

#include <algorithm>
#include <cmath>
#include <queue>
#include <stdexcept>

#include <xmmintrin.h>

namespace vector_server {

namespace {
// Per-thread visit marks, reset by bumping an epoch instead of clearing.
struct VisitMarks {
  std::vector<std::uint32_t> marks;
  std::uint32_t epoch = 0;
  // `n` covers every slot in the graph when the walk starts; slots added during the
  // walk grow the marks as they are met.
  void begin(std::size_t n) {
    if (marks.size() < n) marks.resize(n, 0);
    if (++epoch == 0) {
      std::fill(marks.begin(), marks.end(), 0);
      epoch = 1;
    }
  }
  bool visit(std::uint32_t i, const std::atomic<std::size_t>& capacity) {
    // Another inserter may link a node of a block whose size it has not counted yet.
    if (i >= marks.size()) marks.resize(std::max<std::size_t>(capacity.load(std::memory_order_acquire), i + 1), 0);
    if (marks[i] == epoch) return false;
    marks[i] = epoch;
    return true;
  }
};
thread_local VisitMarks t_marks;

struct Better {
  bool operator()(const std::pair<float, std::uint32_t>& a, const std::pair<float, std::uint32_t>& b) const {
    return a.first < b.first;  // max-heap on similarity
  }
};
struct Worse {
  bool operator()(const std::pair<float, std::uint32_t>& a, const std::pair<float, std::uint32_t>& b) const {
    return a.first > b.first;  // min-heap on similarity
  }
};

template <typename Compare>
using Heap = std::priority_queue<std::pair<float, std::uint32_t>, std::vector<std::pair<float, std::uint32_t>>, Compare>;
}  // namespace

Hnsw::Hnsw(std::size_t dim, SimilarityFn sim, VectorBlocks vectors, HnswParams params)
    : dim_(dim),
      sim_(sim),
      vectors_(vectors),
      params_(params),
      level_mult_(1.0 / std::log(static_cast<double>(std::max<std::size_t>(params.m, 2)))),
      blocks_(std::make_unique<std::atomic<Block*>[]>(kMaxBlocks)),
      locks_(std::make_unique<std::mutex[]>(kLockStripes)) {}

Hnsw::~Hnsw() = default;

void Hnsw::ensure_block(std::uint32_t slot) {
  const std::size_t b = slot >> kBlockShift;
  if (b >= kMaxBlocks) throw std::length_error("too many points in one graph");
  if (blocks_[b].load(std::memory_order_acquire)) return;
  std::lock_guard lock(grow_mu_);
  if (blocks_[b].load(std::memory_order_relaxed)) return;
  auto block = std::make_unique<Block>();
  block->base = std::make_unique<Link[]>(kBlock * base_stride());
  block->level = std::make_unique<std::atomic<std::int8_t>[]>(kBlock);
  for (std::size_t i = 0; i < kBlock; ++i) block->level[i].store(-1, std::memory_order_relaxed);
  block->upper = std::make_unique<std::unique_ptr<Link[]>[]>(kBlock);
  // Counted before it is published: a thread that finds the block finds it counted.
  std::size_t covered = (b + 1) * kBlock;
  if (covered > capacity_.load(std::memory_order_relaxed)) capacity_.store(covered, std::memory_order_release);
  blocks_[b].store(block.get(), std::memory_order_release);
  owned_.push_back(std::move(block));
}

Hnsw::Link* Hnsw::link_words(std::uint32_t slot, int layer) const {
  Block& b = block_of(slot);
  const std::size_t i = slot & (kBlock - 1);
  if (layer == 0) return b.base.get() + i * base_stride();
  return b.upper[i].get() + static_cast<std::size_t>(layer - 1) * upper_stride();
}

Hnsw::Links Hnsw::links(std::uint32_t slot, int layer) const {
  const Link* at = link_words(slot, layer);
  return {at + 1, at[0].load(std::memory_order_acquire)};
}

// Links first, then the count: a walk that reads the new count finds the links too.
void Hnsw::set_links(std::uint32_t slot, int layer, const std::vector<std::uint32_t>& to) {
  Link* at = link_words(slot, layer);
  const std::size_t room = (layer == 0 ? base_stride() : upper_stride()) - 1;
  const std::size_t n = std::min(to.size(), room);
  for (std::size_t i = 0; i < n; ++i) at[1 + i].store(to[i], std::memory_order_release);
  at[0].store(static_cast<std::uint32_t>(n), std::memory_order_release);
}

// Greedy walk from `entry` on `from_level` down to (not into) `stop_level`.
std::uint32_t Hnsw::descend(const float* q, std::uint32_t entry, int from_level, int stop_level) const {
  std::uint32_t cur = entry;
  float cur_s = sim(q, cur);
  for (int l = from_level; l > stop_level; --l) {
    bool changed = true;
    while (changed) {
      changed = false;
      const Links out = links(cur, l);
      for (std::uint32_t i = 0; i < out.size; ++i) {
        const std::uint32_t nb = out.data[i].load(std::memory_order_acquire);
        float s = sim(q, nb);
        if (s > cur_s) {
          cur_s = s;
          cur = nb;
          changed = true;
        }
      }
    }
  }
  return cur;
}

std::vector<Hnsw::Scored> Hnsw::search_layer(const float* q, std::uint32_t entry, std::size_t ef, int layer,
                                             const std::function<bool(std::uint32_t)>* allowed) const {
  auto& marks = t_marks;
  marks.begin(capacity_.load(std::memory_order_acquire));
  std::vector<Scored> cand_store, result_store;
  cand_store.reserve(2 * ef + 2 * params_.m);
  result_store.reserve(ef + 1);
  Heap<Better> candidates(Better{}, std::move(cand_store));
  Heap<Worse> results(Worse{}, std::move(result_store));
  float s = sim(q, entry);
  marks.visit(entry, capacity_);
  candidates.emplace(s, entry);
  if (!allowed || (*allowed)(entry)) results.emplace(s, entry);
  while (!candidates.empty()) {
    auto [cs, c] = candidates.top();
    if (results.size() >= ef && cs < results.top().first) break;
    candidates.pop();
    if (layer > level_of(c)) continue;
    const Links out = links(c, layer);
    // Fetching the next neighbour's vector while this one is scored hides most of the
    // memory latency of a walk that jumps across the whole collection.
    std::uint32_t next = out.size ? out.data[0].load(std::memory_order_acquire) : 0;
    if (out.size) _mm_prefetch(reinterpret_cast<const char*>(vector_of(next)), _MM_HINT_T0);
    for (std::uint32_t i = 0; i < out.size; ++i) {
      const std::uint32_t nb = next;
      if (i + 1 < out.size) {
        next = out.data[i + 1].load(std::memory_order_acquire);
        _mm_prefetch(reinterpret_cast<const char*>(vector_of(next)), _MM_HINT_T0);
      }
      if (!marks.visit(nb, capacity_)) continue;
      float ns = sim(q, nb);
      if (results.size() < ef || ns > results.top().first) {
        candidates.emplace(ns, nb);
        if (!allowed || (*allowed)(nb)) {
          results.emplace(ns, nb);
          if (results.size() > ef) results.pop();
        }
      }
    }
  }
  std::vector<Scored> found;
  found.reserve(results.size());
  while (!results.empty()) {
    found.push_back(results.top());
    results.pop();
  }
  std::reverse(found.begin(), found.end());
  return found;
}

// Keeps a candidate only when it is closer to the base than to every neighbour kept
// so far, which spreads the links across directions. The slots it frees stay free:
// filling them with the candidates it passed over (near-copies of links it has)
// crowds out the links a later insertion brings from other directions.
std::vector<std::uint32_t> Hnsw::select_neighbours(std::vector<Scored> candidates, std::size_t m) const {
  std::sort(candidates.begin(), candidates.end(), [](auto& a, auto& b) { return a.first > b.first; });
  std::vector<std::uint32_t> kept;
  kept.reserve(m);
  for (auto& [s, c] : candidates) {
    if (kept.size() >= m) break;
    bool good = true;
    const float* cv = vector_of(c);
    for (std::uint32_t k : kept) {
      if (sim_(cv, vector_of(k), dim_) > s) {
        good = false;
        break;
      }
    }
    if (good) kept.push_back(c);
  }
  return kept;
}

// Adds `slot` to the links of `nb` on `layer`, pruning them with the heuristic when
// they are full.
void Hnsw::link_back(std::uint32_t nb, std::uint32_t slot, int layer) {
  const std::size_t max_links = layer == 0 ? 2 * params_.m : params_.m;
  std::lock_guard lock(lock_of(nb));
  Link* at = link_words(nb, layer);
  const std::uint32_t have = at[0].load(std::memory_order_relaxed);
  for (std::uint32_t i = 0; i < have; ++i)
    if (at[1 + i].load(std::memory_order_relaxed) == slot) return;
  if (have < max_links) {
    at[1 + have].store(slot, std::memory_order_release);
    at[0].store(have + 1, std::memory_order_release);
    return;
  }
  const float* nv = vector_of(nb);
  std::vector<Scored> cands;
  cands.reserve(have + 1);
  for (std::uint32_t i = 0; i < have; ++i) {
    const std::uint32_t x = at[1 + i].load(std::memory_order_relaxed);
    cands.emplace_back(sim(nv, x), x);
  }
  cands.emplace_back(sim(nv, slot), slot);
  set_links(nb, layer, select_neighbours(std::move(cands), max_links));
}

// A node is reachable on a layer once its first neighbour there links back, and a
// concurrent insertion may link to it before its own links below are written: those
// links are kept beside the chosen ones.
void Hnsw::set_own_links(std::uint32_t slot, int layer, std::vector<std::uint32_t> chosen) {
  const std::size_t max_links = layer == 0 ? 2 * params_.m : params_.m;
  std::lock_guard lock(lock_of(slot));
  const Links have = links(slot, layer);
  for (std::uint32_t i = 0; i < have.size; ++i) {
    const std::uint32_t x = have.data[i].load(std::memory_order_relaxed);
    if (std::find(chosen.begin(), chosen.end(), x) == chosen.end()) chosen.push_back(x);
  }
  if (chosen.size() > max_links) {
    const float* v = vector_of(slot);
    std::vector<Scored> cands;
    for (std::uint32_t x : chosen) cands.emplace_back(sim(v, x), x);
    chosen = select_neighbours(std::move(cands), max_links);
  }
  set_links(slot, layer, chosen);
}

// Each layer is searched and linked before the next one down, so the node's own
// links and its neighbours' are written while the neighbourhood is fresh; nodes
// inserted at the same moment see each other as soon as they are linked.
void Hnsw::insert(std::uint32_t slot) {
  const float* v = vector_of(slot);
  int level;
  {
    std::lock_guard lock(rng_mu_);
    std::uniform_real_distribution<double> uni(1e-12, 1.0);
    level = std::min(static_cast<int>(-std::log(uni(rng_)) * level_mult_), 100);
  }
  ensure_block(slot);
  Block& b = block_of(slot);
  const std::size_t i = slot & (kBlock - 1);
  {
    std::lock_guard lock(lock_of(slot));
    if (b.level[i].load(std::memory_order_relaxed) >= 0) return;
    if (level > 0) b.upper[i] = std::make_unique<Link[]>(static_cast<std::size_t>(level) * upper_stride());
    b.level[i].store(static_cast<std::int8_t>(level), std::memory_order_release);
  }

  std::int64_t entry = entry_.load(std::memory_order_acquire);
  if (entry < 0) {
    std::lock_guard lock(entry_mu_);
    entry = entry_.load(std::memory_order_relaxed);
    if (entry < 0) {
      entry_.store(slot, std::memory_order_release);
      count_.fetch_add(1, std::memory_order_acq_rel);
      return;
    }
  }
  const auto entry_slot = static_cast<std::uint32_t>(entry);
  const int top = level_of(entry_slot);
  std::uint32_t cur = descend(v, entry_slot, top, level);
  for (int l = std::min(level, top); l >= 0; --l) {
    auto found = search_layer(v, cur, params_.ef_construction, l, nullptr);
    if (found.empty()) continue;
    cur = found.front().second;
    auto chosen = select_neighbours(std::move(found), params_.m);
    set_own_links(slot, l, chosen);
    for (std::uint32_t nb : chosen) link_back(nb, slot, l);
  }
  count_.fetch_add(1, std::memory_order_acq_rel);
  if (level > top) {
    std::lock_guard lock(entry_mu_);
    if (level > level_of(static_cast<std::uint32_t>(entry_.load(std::memory_order_relaxed))))
      entry_.store(slot, std::memory_order_release);
  }
}

std::vector<std::pair<float, std::uint32_t>> Hnsw::search(const float* q, std::size_t k, std::size_t ef,
                                                          const std::function<bool(std::uint32_t)>& allowed) const {
  const std::int64_t entry = entry_.load(std::memory_order_acquire);
  if (entry < 0) return {};
  const auto entry_slot = static_cast<std::uint32_t>(entry);
  auto cur = descend(q, entry_slot, level_of(entry_slot), 0);
  auto found = search_layer(q, cur, std::max(ef, k), 0, &allowed);
  if (found.size() > k) found.resize(k);
  return found;
}

}  // namespace vector_server
