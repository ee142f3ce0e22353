#include "vector_server/hnsw.hpp"

#include <algorithm>
#include <cmath>
#include <queue>

#include <xmmintrin.h>

namespace vector_server {

namespace {
// Per-thread visit marks, reset by bumping an epoch instead of clearing.
struct VisitMarks {
  std::vector<std::uint32_t> marks;
  std::uint32_t epoch = 0;
  void begin(std::size_t n) {
    if (marks.size() < n) marks.resize(n, 0);
    if (++epoch == 0) {
      std::fill(marks.begin(), marks.end(), 0);
      epoch = 1;
    }
  }
  bool visit(std::uint32_t i) {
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
}  // namespace

WriterFirstLock::WriterFirstLock() {
  pthread_rwlockattr_t attr;
  pthread_rwlockattr_init(&attr);
  pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  pthread_rwlock_init(&lock_, &attr);
  pthread_rwlockattr_destroy(&attr);
}
WriterFirstLock::~WriterFirstLock() { pthread_rwlock_destroy(&lock_); }
void WriterFirstLock::lock() { pthread_rwlock_wrlock(&lock_); }
void WriterFirstLock::unlock() { pthread_rwlock_unlock(&lock_); }
void WriterFirstLock::lock_shared() { pthread_rwlock_rdlock(&lock_); }
void WriterFirstLock::unlock_shared() { pthread_rwlock_unlock(&lock_); }

Hnsw::Hnsw(std::size_t dim, SimilarityFn sim, VectorBlocks vectors, HnswParams params)
    : dim_(dim),
      sim_(sim),
      vectors_(vectors),
      params_(params),
      level_mult_(1.0 / std::log(static_cast<double>(std::max<std::size_t>(params.m, 2)))) {}

std::size_t Hnsw::size() const {
  std::shared_lock lock(mu_);
  return count_;
}

// Greedy walk from the entry point down to (not into) `stop_level`.
std::uint32_t Hnsw::descend(const float* q, int stop_level) const {
  auto cur = static_cast<std::uint32_t>(entry_);
  float cur_s = sim(q, cur);
  for (int l = max_level_; l > stop_level; --l) {
    bool changed = true;
    while (changed) {
      changed = false;
      for (std::uint32_t nb : links(cur, l)) {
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

Hnsw::Links Hnsw::links(std::uint32_t slot, int layer) const {
  if (layer == 0) {
    const std::uint32_t* at = base_.data() + static_cast<std::size_t>(slot) * base_stride();
    return {at + 1, at[0]};
  }
  const auto& l = upper_.find(slot)->second[static_cast<std::size_t>(layer) - 1];
  return {l.data(), static_cast<std::uint32_t>(l.size())};
}

void Hnsw::set_links(std::uint32_t slot, int layer, const std::vector<std::uint32_t>& to) {
  if (layer == 0) {
    std::uint32_t* at = base_.data() + static_cast<std::size_t>(slot) * base_stride();
    at[0] = static_cast<std::uint32_t>(std::min(to.size(), base_stride() - 1));
    std::copy_n(to.begin(), at[0], at + 1);
    return;
  }
  upper_[slot][static_cast<std::size_t>(layer) - 1] = to;
}

void Hnsw::add_node(std::uint32_t slot, int level) {
  if (levels_.size() <= slot) {
    levels_.resize(static_cast<std::size_t>(slot) + 1, -1);
    base_.resize(levels_.size() * base_stride(), 0);
  }
  levels_[slot] = level;
  if (level > 0) upper_[slot].assign(static_cast<std::size_t>(level), {});
}

std::vector<Hnsw::Scored> Hnsw::search_layer(const float* q, std::uint32_t entry, std::size_t ef, int layer,
                                             const std::function<bool(std::uint32_t)>* allowed) const {
  auto& marks = t_marks;
  marks.begin(levels_.size());
  std::priority_queue<Scored, std::vector<Scored>, Better> candidates;
  std::priority_queue<Scored, std::vector<Scored>, Worse> results;
  float s = sim(q, entry);
  marks.visit(entry);
  candidates.emplace(s, entry);
  if (!allowed || (*allowed)(entry)) results.emplace(s, entry);
  while (!candidates.empty()) {
    auto [cs, c] = candidates.top();
    if (results.size() >= ef && cs < results.top().first) break;
    candidates.pop();
    if (layer > levels_[c]) continue;
    const Links out = links(c, layer);
    // Fetching the next neighbour's vector while this one is scored hides most of the
    // memory latency of a walk that jumps across the whole collection.
    if (out.size) _mm_prefetch(reinterpret_cast<const char*>(vector_of(out.data[0])), _MM_HINT_T0);
    for (std::uint32_t i = 0; i < out.size; ++i) {
      const std::uint32_t nb = out.data[i];
      if (i + 1 < out.size) _mm_prefetch(reinterpret_cast<const char*>(vector_of(out.data[i + 1])), _MM_HINT_T0);
      if (!marks.visit(nb)) continue;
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
// so far, which spreads the links across directions.
std::vector<std::uint32_t> Hnsw::select_neighbours(const float* /*base*/, std::vector<Scored> candidates,
                                                   std::size_t m) const {
  std::sort(candidates.begin(), candidates.end(), [](auto& a, auto& b) { return a.first > b.first; });
  std::vector<std::uint32_t> kept;
  std::vector<std::uint32_t> skipped;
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
    else skipped.push_back(c);
  }
  for (std::size_t i = 0; kept.size() < m && i < skipped.size(); ++i) kept.push_back(skipped[i]);
  return kept;
}

// The expensive part, finding the new node's neighbours, runs under the shared lock
// so that several inserters and the searches proceed side by side; only linking
// takes the exclusive lock. Nodes inserted at the same moment may miss each other
// as candidates, which costs a little recall and nothing else.
void Hnsw::insert(std::uint32_t slot) {
  const float* v = vector_of(slot);
  int level;
  {
    std::lock_guard lock(rng_mu_);
    std::uniform_real_distribution<double> uni(1e-12, 1.0);
    level = static_cast<int>(-std::log(uni(rng_)) * level_mult_);
  }

  std::vector<std::vector<Scored>> found;  // per level, searched under the shared lock
  {
    std::shared_lock lock(mu_);
    if (entry_ >= 0) {
      int top = std::min(level, max_level_);
      found.resize(static_cast<std::size_t>(top) + 1);
      auto cur = descend(v, level);
      for (int l = top; l >= 0; --l) {
        found[static_cast<std::size_t>(l)] = search_layer(v, cur, params_.ef_construction, l, nullptr);
        if (!found[static_cast<std::size_t>(l)].empty()) cur = found[static_cast<std::size_t>(l)].front().second;
      }
    }
  }

  std::unique_lock lock(mu_);
  if (slot < levels_.size() && levels_[slot] >= 0) return;
  add_node(slot, level);
  ++count_;
  if (entry_ < 0) {
    entry_ = slot;
    max_level_ = level;
    return;
  }
  for (std::size_t l = 0; l < found.size(); ++l) {
    const int layer = static_cast<int>(l);
    std::size_t max_links = l == 0 ? 2 * params_.m : params_.m;
    auto chosen = select_neighbours(v, found[l], params_.m);
    set_links(slot, layer, chosen);
    for (std::uint32_t nb : chosen) {
      Links have = links(nb, layer);
      std::vector<std::uint32_t> grown(have.begin(), have.end());
      grown.push_back(slot);
      if (grown.size() > max_links) {
        const float* nv = vector_of(nb);
        std::vector<Scored> cands;
        cands.reserve(grown.size());
        for (std::uint32_t x : grown) cands.emplace_back(sim(nv, x), x);
        grown = select_neighbours(nv, std::move(cands), max_links);
      }
      set_links(nb, layer, grown);
    }
  }
  if (level > max_level_) {
    max_level_ = level;
    entry_ = slot;
  }
}

std::vector<std::pair<float, std::uint32_t>> Hnsw::search(const float* q, std::size_t k, std::size_t ef,
                                                          const std::function<bool(std::uint32_t)>& allowed) const {
  std::shared_lock lock(mu_);
  if (entry_ < 0) return {};
  auto cur = descend(q, 0);
  auto found = search_layer(q, cur, std::max(ef, k), 0, &allowed);
  if (found.size() > k) found.resize(k);
  return found;
}

}  // namespace vector_server
