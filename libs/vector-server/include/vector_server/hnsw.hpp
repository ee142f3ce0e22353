#pragma once
// Navigable small-world graph over the dense vectors of one vector name. The filter
// is applied during the walk: every node is traversed, only allowed ones are kept.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

#include "vector_server/distance.hpp"

namespace vector_server {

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

// Inserters and searches run side by side without a graph-wide lock. A node's links
// change only under that node's lock, and every link is read and written as an atomic
// word: a walk that reads a list while it is rewritten sees old and new links mixed,
// every one of them a node already in the graph. A node is reachable only once a
// neighbour links to it, after its own level and links are in place.
class Hnsw {
 public:
  // `vectors` must hold every inserted slot for the graph's lifetime.
  Hnsw(std::size_t dim, SimilarityFn sim, VectorBlocks vectors, HnswParams params = {});
  ~Hnsw();
  Hnsw(const Hnsw&) = delete;
  Hnsw& operator=(const Hnsw&) = delete;

  // Safe against concurrent searches and other insertions; a slot inserted twice
  // stays in the graph once.
  void insert(std::uint32_t slot);

  // Best `k` allowed slots as (similarity, slot), best first.
  std::vector<std::pair<float, std::uint32_t>> search(const float* query, std::size_t k, std::size_t ef,
                                                      const std::function<bool(std::uint32_t)>& allowed) const;

  std::size_t size() const { return count_.load(std::memory_order_acquire); }

 private:
  using Scored = std::pair<float, std::uint32_t>;
  using Link = std::atomic<std::uint32_t>;
  static constexpr unsigned kBlockShift = 10;
  static constexpr std::size_t kBlock = std::size_t{1} << kBlockShift;
  static constexpr std::size_t kMaxBlocks = std::size_t{1} << 16;
  static constexpr std::size_t kLockStripes = 4096;

  // The nodes of 2^kBlockShift consecutive slots. The bottom layer, where a search
  // spends nearly all its time, keeps every node's links in one flat array (a count,
  // then room for 2M links), so a node's links sit in one or two cache lines next to
  // no pointer to chase. The few nodes on higher layers keep theirs apart, a count and
  // room for M links per layer.
  struct Block {
    std::unique_ptr<Link[]> base;
    std::unique_ptr<std::atomic<std::int8_t>[]> level;  // -1: not in the graph
    std::unique_ptr<std::unique_ptr<Link[]>[]> upper;
  };
  struct Links {
    const Link* data;
    std::uint32_t size;
  };

  std::size_t base_stride() const { return 2 * params_.m + 1; }
  std::size_t upper_stride() const { return params_.m + 1; }
  Block& block_of(std::uint32_t slot) const {
    return *blocks_[slot >> kBlockShift].load(std::memory_order_acquire);
  }
  int level_of(std::uint32_t slot) const {
    return block_of(slot).level[slot & (kBlock - 1)].load(std::memory_order_acquire);
  }
  Link* link_words(std::uint32_t slot, int layer) const;
  Links links(std::uint32_t slot, int layer) const;
  void set_links(std::uint32_t slot, int layer, const std::vector<std::uint32_t>& to);
  void ensure_block(std::uint32_t slot);
  std::mutex& lock_of(std::uint32_t slot) const { return locks_[slot % kLockStripes]; }
  void set_own_links(std::uint32_t slot, int layer, std::vector<std::uint32_t> chosen);
  void link_back(std::uint32_t nb, std::uint32_t slot, int layer);

  std::uint32_t descend(const float* q, std::uint32_t entry, int from_level, int stop_level) const;
  std::vector<Scored> search_layer(const float* q, std::uint32_t entry, std::size_t ef, int layer,
                                   const std::function<bool(std::uint32_t)>* allowed) const;
  std::vector<std::uint32_t> select_neighbours(std::vector<Scored> candidates, std::size_t m) const;
  const float* vector_of(std::uint32_t slot) const { return vectors_.at(slot); }
  float sim(const float* q, std::uint32_t slot) const { return sim_(q, vectors_.at(slot), dim_); }

  std::size_t dim_;
  SimilarityFn sim_;
  VectorBlocks vectors_;
  HnswParams params_;
  double level_mult_;
  std::mutex rng_mu_;
  std::mt19937_64 rng_{0x5eed};

  std::unique_ptr<std::atomic<Block*>[]> blocks_;  // kMaxBlocks entries, filled as slots arrive
  std::atomic<std::size_t> capacity_{0};           // slots the allocated blocks cover
  std::mutex grow_mu_;
  std::vector<std::unique_ptr<Block>> owned_;
  mutable std::unique_ptr<std::mutex[]> locks_;
  std::mutex entry_mu_;                  // guards changes of the entry point
  std::atomic<std::int64_t> entry_{-1};  // a node on the top layer
  std::atomic<std::size_t> count_{0};
};

}  // namespace vector_server
