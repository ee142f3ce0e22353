#pragma once
// Navigable small-world graph over the dense vectors of one vector name. The filter
// is applied during the walk: every node is traversed, only allowed ones are kept.
#include <pthread.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vector_server/distance.hpp"

namespace vector_server {

// Reader-writer lock that lets a waiting writer in before new readers: inserters
// search under the shared lock almost all the time, and a reader-preferring lock
// would starve their short linking steps.
class WriterFirstLock {
 public:
  WriterFirstLock();
  ~WriterFirstLock();
  WriterFirstLock(const WriterFirstLock&) = delete;
  WriterFirstLock& operator=(const WriterFirstLock&) = delete;
  void lock();
  void unlock();
  void lock_shared();
  void unlock_shared();

 private:
  pthread_rwlock_t lock_;
};

// Where the graph reads each slot's vector: blocks of 2^shift vectors each, reached
// through an array of block addresses. Neither the array nor the blocks may move
// while the graph exists; the walk reads vectors this way without any call.
struct VectorBlocks {
  const float* const* blocks = nullptr;
  unsigned shift = 0;
  std::size_t dim = 0;
  const float* at(std::uint32_t slot) const {
    return blocks[slot >> shift] + static_cast<std::size_t>(slot & ((1u << shift) - 1)) * dim;
  }
};

struct HnswParams {
  std::size_t m = 16;
  std::size_t ef_construction = 100;
};

class Hnsw {
 public:
  // `vectors` must hold every inserted slot for the graph's lifetime.
  Hnsw(std::size_t dim, SimilarityFn sim, VectorBlocks vectors, HnswParams params = {});

  // Safe against concurrent searches and other insertions.
  void insert(std::uint32_t slot);

  // Best `k` allowed slots as (similarity, slot), best first.
  std::vector<std::pair<float, std::uint32_t>> search(const float* query, std::size_t k, std::size_t ef,
                                                      const std::function<bool(std::uint32_t)>& allowed) const;

  std::size_t size() const;

 private:
  using Scored = std::pair<float, std::uint32_t>;
  struct Links {
    const std::uint32_t* data;
    std::uint32_t size;
    const std::uint32_t* begin() const { return data; }
    const std::uint32_t* end() const { return data + size; }
  };

  // The bottom layer, where a search spends nearly all its time, keeps every node's
  // links in one flat array (a count, then room for 2M links), so a node's links sit
  // in one or two cache lines next to no pointer to chase. The few nodes on higher
  // layers keep theirs apart.
  std::size_t base_stride() const { return 2 * params_.m + 1; }
  Links links(std::uint32_t slot, int layer) const;
  void set_links(std::uint32_t slot, int layer, const std::vector<std::uint32_t>& to);
  void add_node(std::uint32_t slot, int level);

  std::uint32_t descend(const float* q, int stop_level) const;
  std::vector<Scored> search_layer(const float* q, std::uint32_t entry, std::size_t ef, int layer,
                                   const std::function<bool(std::uint32_t)>* allowed) const;
  std::vector<std::uint32_t> select_neighbours(const float* base, std::vector<Scored> candidates, std::size_t m) const;
  const float* vector_of(std::uint32_t slot) const { return vectors_.at(slot); }
  float sim(const float* q, std::uint32_t slot) const { return sim_(q, vectors_.at(slot), dim_); }

  std::size_t dim_;
  SimilarityFn sim_;
  VectorBlocks vectors_;
  HnswParams params_;
  double level_mult_;
  std::mutex rng_mu_;
  std::mt19937_64 rng_{0x5eed};

  mutable WriterFirstLock mu_;
  std::vector<int> levels_;          // per slot, -1: not in the graph
  std::vector<std::uint32_t> base_;  // per slot, base_stride() entries
  // Layers 1..level of the few nodes above the bottom layer.
  std::unordered_map<std::uint32_t, std::vector<std::vector<std::uint32_t>>> upper_;
  std::int64_t entry_ = -1;
  int max_level_ = -1;
  std::size_t count_ = 0;
};

}  // namespace vector_server
