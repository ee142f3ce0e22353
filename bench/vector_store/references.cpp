/*
 * Puts hnswlib and FAISS indexes behind one search interface, so that the benchmark can query them
 * alike. Each constructor loads all the points under their index in Data, so a returned label
 * leads straight to the point's knowledge base. The two graph indexes fetch extra candidates and
 * drop the disallowed ones afterwards, while the flat index filters during its scan. Each object
 * keeps a reference to the Data, which must outlive it.
 */
#include "references.hpp"

#include <algorithm>
#include <cmath>

#include <faiss/IndexFlat.h>
#include <faiss/IndexHNSW.h>
#include <faiss/impl/IDSelector.h>
#include <hnswlib/hnswlib.h>
#include <omp.h>

#include "parallel_for.hpp"

namespace bench {

namespace {

bool in(const std::vector<std::int64_t>& allowed, std::int64_t kb) {
  return allowed.empty() || std::find(allowed.begin(), allowed.end(), kb) != allowed.end();
}

// Takes the share of knowledge bases as the share of points, which relies on them being about
// equally large and on no repeats in the list: 25 allowed out of 100 give 0.25.
double selectivity(const std::vector<std::int64_t>& allowed) {
  return allowed.empty() ? 1.0 : static_cast<double>(allowed.size()) / static_cast<double>(kKnowledgeBases);
}

class Hnswlib final : public DenseReference {
 public:
  Hnswlib(const Data& d, std::size_t threads)
      : d_(d), space_(kDim), index_(&space_, d.n, kGraphM, kGraphEfConstruction) {
    parallel_for(d.n, threads, [&](std::size_t i) { index_.addPoint(&d.dense[i * kDim], i); });
  }
  std::string name() const override { return "hnswlib"; }
  std::vector<std::size_t> search(const float* q, std::size_t k, const std::vector<std::int64_t>& allowed) override {
    std::size_t want = post_filter_candidates(k, selectivity(allowed), d_.n);
    index_.setEf(std::max(graph_ef(d_.n), want));
    auto heap = index_.searchKnn(q, want);
    // The heap yields the farthest point first, so this list runs from worst to best and is read
    // backwards below.
    std::vector<std::pair<float, std::size_t>> found;  // distance (1 - dot), point
    while (!heap.empty()) {
      found.emplace_back(heap.top().first, heap.top().second);
      heap.pop();
    }
    std::vector<std::size_t> out;
    for (auto it = found.rbegin(); it != found.rend() && out.size() < k; ++it)
      if (in(allowed, d_.kb[it->second])) out.push_back(it->second);
    return out;
  }

 private:
  const Data& d_;
  hnswlib::InnerProductSpace space_;
  hnswlib::HierarchicalNSW<float> index_;
};

std::vector<std::size_t> keep_allowed(const Data& d, const std::vector<faiss::Index::idx_t>& labels, std::size_t k,
                                      const std::vector<std::int64_t>& allowed) {
  std::vector<std::size_t> out;
  for (auto l : labels) {
    if (out.size() >= k) break;
    // FAISS fills unused result places with -1. The sign is tested first because the label is then
    // cast to an unsigned index into kb.
    if (l >= 0 && in(allowed, d.kb[static_cast<std::size_t>(l)])) out.push_back(static_cast<std::size_t>(l));
  }
  return out;
}

class FaissHnsw final : public DenseReference {
 public:
  FaissHnsw(const Data& d, std::size_t threads) : d_(d), index_(kDim, kGraphM, faiss::METRIC_INNER_PRODUCT) {
    // Has to be set before add, which builds the graph with it.
    index_.hnsw.efConstruction = kGraphEfConstruction;
    omp_set_num_threads(static_cast<int>(threads));
    index_.add(static_cast<faiss::Index::idx_t>(d.n), d.dense.data());
    // The threads are for the build only; searches started from this thread afterwards run on one.
    omp_set_num_threads(1);
  }
  std::string name() const override { return "faiss_hnsw"; }
  std::vector<std::size_t> search(const float* q, std::size_t k, const std::vector<std::int64_t>& allowed) override {
    std::size_t want = post_filter_candidates(k, selectivity(allowed), d_.n);
    faiss::SearchParametersHNSW params;
    // The search list is passed with the call, leaving the index unchanged. It is at least as long
    // as the number of candidates requested.
    params.efSearch = static_cast<int>(std::max(graph_ef(d_.n), want));
    std::vector<float> dist(want);
    std::vector<faiss::Index::idx_t> labels(want);
    index_.search(1, q, static_cast<faiss::Index::idx_t>(want), dist.data(), labels.data(), &params);
    return keep_allowed(d_, labels, k, allowed);
  }

 private:
  const Data& d_;
  faiss::IndexHNSWFlat index_;
};

class FaissFlat final : public DenseReference {
 public:
  explicit FaissFlat(const Data& d) : d_(d), index_(kDim) {
    index_.add(static_cast<faiss::Index::idx_t>(d.n), d.dense.data());
  }
  std::string name() const override { return "faiss_flat"; }
  std::vector<std::size_t> search(const float* q, std::size_t k, const std::vector<std::int64_t>& allowed) override {
    std::vector<float> dist(k);
    std::vector<faiss::Index::idx_t> labels(k);
    if (allowed.empty()) {
      index_.search(1, q, static_cast<faiss::Index::idx_t>(k), dist.data(), labels.data());
      return keep_allowed(d_, labels, k, allowed);
    }
    // The selector's bitmap is part of the filter's cost on this side too.
    std::vector<bool> kb_allowed(kKnowledgeBases + 1, false);
    // Knowledge bases count from 1, hence the extra entry in the table; entry 0 stays unused.
    for (auto kb : allowed) kb_allowed[static_cast<std::size_t>(kb)] = true;
    // One bit per point, rounded up to whole bytes: 13 points take 2 bytes. Point 12 is bit 4 of
    // byte 1, the layout the selector reads.
    std::vector<std::uint8_t> bits((d_.n + 7) / 8, 0);
    for (std::size_t i = 0; i < d_.n; ++i)
      if (kb_allowed[static_cast<std::size_t>(d_.kb[i])]) bits[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
    // The selector only points at the bitmap, and params only at the selector, so both must live
    // until the search returns.
    faiss::IDSelectorBitmap selector(bits.size(), bits.data());
    faiss::SearchParameters params;
    params.sel = &selector;
    index_.search(1, q, static_cast<faiss::Index::idx_t>(k), dist.data(), labels.data(), &params);
    // The selector has already applied the filter, so this mainly removes the -1 labels left when
    // fewer than k points are allowed.
    return keep_allowed(d_, labels, k, allowed);
  }

 private:
  const Data& d_;
  faiss::IndexFlatIP index_;
};

}  // namespace

std::size_t post_filter_candidates(std::size_t k, double selectivity, std::size_t n) {
  if (selectivity >= 1.0) return k;
  // Asks for twice the expected need: k = 10 at a selectivity of 0.25 gives 80 candidates, of
  // which about 20 should pass. The result is capped at n, and fewer than k may still survive the
  // filter.
  auto want = static_cast<std::size_t>(std::ceil(2.0 * static_cast<double>(k) / selectivity));
  return std::min(n, std::max(k, want));
}

std::unique_ptr<DenseReference> make_hnswlib(const Data& d, std::size_t threads) {
  return std::make_unique<Hnswlib>(d, threads);
}
std::unique_ptr<DenseReference> make_faiss_hnsw(const Data& d, std::size_t threads) {
  return std::make_unique<FaissHnsw>(d, threads);
}
std::unique_ptr<DenseReference> make_faiss_flat(const Data& d) { return std::make_unique<FaissFlat>(d); }

}  // namespace bench
