#include "vector_server/dense_space.hpp"

#include <algorithm>
#include <cstring>

namespace vector_server {

namespace {
// Walking the graph costs roughly this many similarity evaluations per result slot
// it has to find; an exact scan costs one per allowed point.
constexpr double kGraphCostPerEf = 16.0;
constexpr std::size_t kParallelScanMin = 4096;
constexpr std::size_t kScanThreads = 4;
// Insertions search under the graph's shared lock and link under its exclusive one;
// measured, more than one inserter only adds lock traffic.
constexpr std::size_t kIndexThreads = 1;
}  // namespace

DenseSpace::DenseSpace(std::size_t dim, qdrant::Distance distance)
    : dim_(dim), distance_(distance), sim_(similarity_for(distance)),
      graph_(dim, sim_, [this](std::uint32_t slot) { return vector(slot); }) {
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

const float* DenseSpace::vector(std::uint32_t slot) const { return blocks_[slot / kBlock].get() + (slot % kBlock) * dim_; }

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

std::vector<std::pair<float, std::uint32_t>> DenseSpace::search(const std::vector<float>& q, std::size_t k,
                                                                 const SlotSet& allowed, std::size_t ef,
                                                                 bool exact, TaskPool* pool) const {
  std::vector<std::pair<float, std::uint32_t>> out;
  if (k == 0) return out;
  std::uint32_t count = count_.load(std::memory_order_acquire);
  std::uint32_t upto = std::min(indexed_upto_.load(), count);
  std::size_t selected = allowed.count();
  double selectivity = count ? static_cast<double>(std::max<std::size_t>(selected, 1)) / count : 1.0;
  std::size_t ef_eff = std::max(ef, k);
  bool use_graph = !exact && upto > 0 && kGraphCostPerEf * static_cast<double>(ef_eff) / selectivity < static_cast<double>(selected);

  auto consider = [&](std::uint32_t slot) { out.emplace_back(sim_(q.data(), vector(slot), dim_), slot); };
  if (use_graph) {
    auto is_allowed = [&](std::uint32_t slot) { return allowed.test(slot) && has(slot); };
    out = graph_.search(q.data(), k, ef_eff, is_allowed);
    for (std::uint32_t slot = upto; slot < count; ++slot)
      if (allowed.test(slot) && has(slot)) consider(slot);
    // Slots being indexed right now can come from both sources.
    std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.second < b.second; });
    out.erase(std::unique(out.begin(), out.end(), [](auto& a, auto& b) { return a.second == b.second; }), out.end());
  } else if (selected < kParallelScanMin || !pool) {
    allowed.for_each_in(0, count, [&](std::size_t slot) {
      if (has(static_cast<std::uint32_t>(slot))) consider(static_cast<std::uint32_t>(slot));
    });
  } else {
    // Large scans are bound by memory bandwidth: split them over a few threads.
    std::size_t parts = std::min<std::size_t>(kScanThreads, selected / (kParallelScanMin / 2));
    std::size_t span = ((count + parts - 1) / parts + 63) / 64 * 64;
    std::vector<std::vector<std::pair<float, std::uint32_t>>> found(parts);
    std::vector<std::function<void()>> tasks;
    for (std::size_t part = 0; part < parts; ++part) {
      tasks.emplace_back([&, part] {
        auto& mine = found[part];
        allowed.for_each_in(part * span, std::min<std::size_t>(count, (part + 1) * span), [&](std::size_t slot) {
          auto s = static_cast<std::uint32_t>(slot);
          if (has(s)) mine.emplace_back(sim_(q.data(), vector(s), dim_), s);
        });
        keep_best(mine, k);
      });
    }
    pool->run_all(tasks);
    for (auto& part : found) out.insert(out.end(), part.begin(), part.end());
  }
  keep_best(out, k);
  return out;
}

}  // namespace vector_server
