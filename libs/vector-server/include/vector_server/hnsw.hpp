#pragma once
// Navigable small-world graph over the dense vectors of one vector name. The filter
// is applied during the walk: every node is traversed, only allowed ones are kept.
#include <pthread.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <shared_mutex>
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

struct HnswParams {
  std::size_t m = 16;
  std::size_t ef_construction = 100;
};

class Hnsw {
 public:
  // `vector_of` must stay valid for every inserted slot for the graph's lifetime.
  Hnsw(std::size_t dim, SimilarityFn sim, std::function<const float*(std::uint32_t)> vector_of,
       HnswParams params = {});

  // Safe against concurrent searches and other insertions.
  void insert(std::uint32_t slot);

  // Best `k` allowed slots as (similarity, slot), best first.
  std::vector<std::pair<float, std::uint32_t>> search(const float* query, std::size_t k, std::size_t ef,
                                                      const std::function<bool(std::uint32_t)>& allowed) const;

  std::size_t size() const;

 private:
  struct Node {
    int level = -1;
    std::vector<std::vector<std::uint32_t>> links;
  };
  using Scored = std::pair<float, std::uint32_t>;

  std::uint32_t descend(const float* q, int stop_level) const;
  std::vector<Scored> search_layer(const float* q, std::uint32_t entry, std::size_t ef, int layer,
                                   const std::function<bool(std::uint32_t)>* allowed) const;
  std::vector<std::uint32_t> select_neighbours(const float* base, std::vector<Scored> candidates,
                                               std::size_t m) const;
  float sim(const float* q, std::uint32_t slot) const { return sim_(q, vector_of_(slot), dim_); }

  std::size_t dim_;
  SimilarityFn sim_;
  std::function<const float*(std::uint32_t)> vector_of_;
  HnswParams params_;
  double level_mult_;
  std::mutex rng_mu_;
  std::mt19937_64 rng_{0x5eed};

  mutable WriterFirstLock mu_;
  std::vector<Node> nodes_;
  std::int64_t entry_ = -1;
  int max_level_ = -1;
  std::size_t count_ = 0;
};

}  // namespace vector_server
