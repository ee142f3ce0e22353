// The server's graph class against hnswlib, both built in this process over the same
// generated points with the same settings (M 16, construction list 100), inserted
// from the same number of threads. Prints recall@10 of each against the exact answer
// over a sample of queries, per search list (the server's default among them), and
// each side's build time. Separates the graph's own quality from the gRPC round trip.
//   graph_recall [points=200000] [threads=4] [queries=200]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <vector>

#include <hnswlib/hnswlib.h>

#include "dataset.hpp"
#include "parallel_for.hpp"
#include "references.hpp"
#include "vector_server/distance.hpp"
#include "vector_server/hnsw.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using bench::kDim;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double recall(const std::vector<std::size_t>& got, const bench::Ranked& truth) {
  std::set<std::size_t> want;
  for (auto& [s, i] : truth) want.insert(i);
  std::size_t hit = 0;
  for (auto i : got) hit += want.count(i);
  return static_cast<double>(hit) / static_cast<double>(want.size());
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200000;
  const std::size_t threads = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 4;
  const std::size_t nq = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 200;
  constexpr std::size_t k = 10;
  std::vector<std::size_t> lists = {128, 192, 256, 384, 512, 768, 1024};
  if (std::find(lists.begin(), lists.end(), bench::graph_ef(n)) == lists.end()) lists.push_back(bench::graph_ef(n));
  std::printf("server default search list at %zu points: %zu\n", n, bench::graph_ef(n));

  auto d = bench::generate(n);
  auto queries = bench::make_queries(d, nq);
  std::vector<bench::Ranked> truth(nq);
  bench::parallel_for(nq, threads, [&](std::size_t i) { truth[i] = bench::Exact(d, queries[i]).dense({}, k); });

  constexpr unsigned kShift = 10;
  std::vector<const float*> blocks;
  for (std::size_t i = 0; i < n; i += std::size_t{1} << kShift) blocks.push_back(&d.dense[i * kDim]);
  vector_server::Hnsw ours(kDim, vector_server::similarity_for(qdrant::Dot),
                           vector_server::VectorBlocks{blocks.data(), kShift, kDim},
                           {bench::kGraphM, bench::kGraphEfConstruction});
  auto t = Clock::now();
  bench::parallel_for(n, threads, [&](std::size_t i) { ours.insert(static_cast<std::uint32_t>(i)); });
  std::printf("ours     build %.1f s\n", seconds_since(t));

  hnswlib::InnerProductSpace space(kDim);
  hnswlib::HierarchicalNSW<float> ref(&space, n, bench::kGraphM, bench::kGraphEfConstruction);
  t = Clock::now();
  bench::parallel_for(n, threads, [&](std::size_t i) { ref.addPoint(&d.dense[i * kDim], i); });
  std::printf("hnswlib  build %.1f s\n", seconds_since(t));

  auto all = [](std::uint32_t) { return true; };
  for (auto ef : lists) {
    double r_ours = 0, r_ref = 0;
    ref.setEf(ef);
    for (std::size_t qi = 0; qi < nq; ++qi) {
      std::vector<std::size_t> got;
      for (auto& [s, slot] : ours.search(queries[qi].dense.data(), k, ef, all)) got.push_back(slot);
      r_ours += recall(got, truth[qi]);
      got.clear();
      auto heap = ref.searchKnn(queries[qi].dense.data(), k);
      for (; !heap.empty(); heap.pop()) got.push_back(heap.top().second);
      r_ref += recall(got, truth[qi]);
    }
    std::printf("points %zu  list %4zu  recall@10 ours %.3f  hnswlib %.3f\n", n, ef, r_ours / nq, r_ref / nq);
  }
}
