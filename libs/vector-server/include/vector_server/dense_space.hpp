#pragma once
// Dense vectors of one vector name: an append-only arena of slots and the graph
// index that background threads keep up with it. Slots below `indexed_upto()`
// are in the graph; later ones are searched exactly until the thread catches up.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "collections.pb.h"
#include "vector_server/bitset.hpp"
#include "vector_server/distance.hpp"
#include "vector_server/hnsw.hpp"
#include "vector_server/scalar_codes.hpp"
#include "vector_server/task_pool.hpp"

namespace vector_server {

// Candidate list of the graph walk over `points` indexed points when the request sets
// none. A query's true neighbours stand among more and more near-equals as the graph
// grows, so a list that finds them at 100,000 points misses a quarter of them at a
// million: the list grows with the graph.
std::size_t default_search_list(std::size_t points);

class DenseSpace {
 public:
  // A space of similarities that are dot products keeps byte codes of its vectors once
  // they take this many bytes as floats: 2^18 vectors of 384 dimensions, 98,304 of
  // 1,024. The codes add a quarter to the vectors' memory; below this size an exact scan
  // of the few knowledge bases a search is narrowed to reads little enough from the
  // floats alone (a tenth of them is 40 MB, one to two milliseconds on a few threads),
  // and above it the scans grow with the collection.
  static constexpr std::size_t kCodesFromBytes = std::size_t{384} << 20;

  DenseSpace(std::size_t dim, qdrant::Distance distance, HnswParams graph = {});
  // Codes from `codes_from` vectors on (0: never).
  DenseSpace(std::size_t dim, qdrant::Distance distance, std::size_t codes_from, HnswParams graph = {});
  ~DenseSpace();
  DenseSpace(const DenseSpace&) = delete;
  DenseSpace& operator=(const DenseSpace&) = delete;

  std::size_t dim() const { return dim_; }
  qdrant::Distance distance() const { return distance_; }

  // Slots must arrive in increasing order; a slot without this vector is skipped.
  void put(std::uint32_t slot, const float* values);
  void skip(std::uint32_t slot);
  bool has(std::uint32_t slot) const;
  const float* vector(std::uint32_t slot) const;

  // Turns a query vector into the stored form (unit length for cosine).
  std::vector<float> prepare(const float* values) const;
  float similarity(const float* prepared, std::uint32_t slot) const { return sim_(prepared, vector(slot), dim_); }

  // Best `k` slots among `allowed` (similarity, slot), best first. Large exact scans
  // are split over `pool` when one is given.
  std::vector<std::pair<float, std::uint32_t>> search(const std::vector<float>& prepared, std::size_t k,
                                                      const SlotSet& allowed, std::size_t ef, bool exact,
                                                      TaskPool* pool = nullptr) const;

  std::size_t indexed_count() const { return graph_.size(); }
  bool fully_indexed() const { return indexed_upto_.load() >= count_.load(); }

 private:
  static constexpr unsigned kBlockShift = 10;
  static constexpr std::size_t kBlock = std::size_t{1} << kBlockShift;
  static constexpr std::size_t kMaxBlocks = 1 << 16;
  void ensure_block(std::uint32_t slot);
  void scan(const float* q, const SlotSet& allowed, std::size_t from, std::size_t to, std::size_t k,
            std::vector<std::pair<float, std::uint32_t>>& out, float floor) const;
  struct Candidates;
  void scan_codes(const ScalarCodes::Query& q, const SlotSet& allowed, std::size_t from, std::size_t to, std::size_t k,
                  Candidates& mine, std::atomic<float>& floor) const;
  std::vector<std::pair<float, std::uint32_t>> shared_scan(const std::vector<float>& q, std::size_t k,
                                                           const SlotSet& allowed, std::size_t count,
                                                           std::size_t selected, TaskPool& pool) const;
  std::vector<std::pair<float, std::uint32_t>> shared_scan_by_codes(const std::vector<float>& q, std::size_t k,
                                                                    const SlotSet& allowed, std::size_t count,
                                                                    std::size_t selected, TaskPool& pool) const;
  void index_loop();

  std::size_t dim_;
  qdrant::Distance distance_;
  SimilarityFn sim_;
  std::vector<std::unique_ptr<float[]>> blocks_;
  std::vector<const float*> block_addresses_;  // the same blocks, reserved in full so it never moves
  std::vector<std::unique_ptr<std::uint8_t[]>> present_;
  std::atomic<std::uint32_t> count_{0};
  std::atomic<std::uint32_t> indexed_upto_{0};
  Hnsw graph_;
  std::size_t codes_from_;
  std::unique_ptr<ScalarCodes> codes_;  // from codes_from_ vectors on, for dot-product similarities

  std::mutex wake_mu_;  // guards the claim and finish bookkeeping below
  std::condition_variable wake_;
  bool stop_ = false;
  std::uint32_t claimed_ = 0;
  std::set<std::uint32_t> finished_;  // indexed slots above indexed_upto_
  std::vector<std::thread> indexers_;
};

}  // namespace vector_server
