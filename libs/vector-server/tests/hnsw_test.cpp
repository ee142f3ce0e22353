// The graph index against exact search, with and without a filter applied during
// the walk, and the dense space's choice between graph and exact scan.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "vector_server/dense_space.hpp"
#include "vector_server/hnsw.hpp"

#include "test_support/wait.hpp"

namespace vector_server {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kDim = 32;

std::vector<float> clustered(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<float> normal;
  std::vector<float> centres(40 * kDim);
  for (auto& x : centres) x = normal(rng);
  std::vector<float> out(n * kDim);
  for (std::size_t i = 0; i < n; ++i) {
    const float* c = &centres[(rng() % 40) * kDim];
    for (std::size_t k = 0; k < kDim; ++k) out[i * kDim + k] = c[k] + 0.7f * normal(rng);
    normalize(&out[i * kDim], kDim);
  }
  return out;
}

// Queries near stored points, as real queries are near their answers.
std::vector<float> queries_near(const std::vector<float>& data, std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<float> normal;
  std::vector<float> out(n * kDim);
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t base = rng() % (data.size() / kDim);
    for (std::size_t k = 0; k < kDim; ++k) out[i * kDim + k] = data[base * kDim + k] + 0.3f * normal(rng);
  }
  return out;
}

std::vector<std::uint32_t> exact_top(const std::vector<float>& data, const float* q, std::size_t k,
                                     const std::function<bool(std::uint32_t)>& allowed) {
  std::vector<std::pair<float, std::uint32_t>> all;
  for (std::uint32_t i = 0; i < data.size() / kDim; ++i)
    if (allowed(i)) all.emplace_back(dot(q, &data[i * kDim], kDim), i);
  std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(k), all.end(),
                    [](auto& a, auto& b) { return a.first > b.first; });
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < k; ++i) out.push_back(all[i].second);
  return out;
}

TEST(Hnsw, RecallAgainstExactSearchWithAndWithoutFilter) {
  const std::size_t n = 6000;
  auto data = clustered(n, 1);
  const float* base = data.data();
  Hnsw graph(kDim, dot, VectorBlocks{&base, 31, kDim});
  for (std::uint32_t i = 0; i < n; ++i) graph.insert(i);
  auto queries = queries_near(data, 100, 2);

  struct Case {
    const char* what;
    std::function<bool(std::uint32_t)> allowed;
    double min_recall;
  };
  std::vector<Case> cases = {{"no filter", [](std::uint32_t) { return true; }, 0.95},
                             {"half of the points", [](std::uint32_t s) { return s % 2 == 0; }, 0.95},
                             {"a fifth of the points", [](std::uint32_t s) { return s % 5 == 1; }, 0.9}};
  for (const auto& c : cases) {
    double hits = 0;
    for (std::size_t qi = 0; qi < 100; ++qi) {
      const float* q = &queries[qi * kDim];
      auto got = graph.search(q, 10, 64, c.allowed);
      ASSERT_EQ(got.size(), 10u) << c.what;
      auto want = exact_top(data, q, 10, c.allowed);
      std::set<std::uint32_t> truth(want.begin(), want.end());
      for (auto& [s, slot] : got) {
        EXPECT_TRUE(c.allowed(slot)) << c.what;
        hits += truth.count(slot);
      }
    }
    EXPECT_GE(hits / 1000.0, c.min_recall) << c.what;
  }
}

// Inserters and searches run side by side: every slot ends in the graph once (each is
// inserted twice here, by two threads), searches meanwhile answer only inserted
// slots, and the graph is as good as one built by a single inserter.
TEST(Hnsw, ConcurrentInsertersAndSearchesBuildAGoodGraph) {
  const std::size_t n = 8000;
  auto data = clustered(n, 12);
  const float* base = data.data();
  Hnsw graph(kDim, dot, VectorBlocks{&base, 31, kDim});
  auto queries = queries_near(data, 100, 13);
  std::atomic<std::uint32_t> next{0};
  std::atomic<bool> searching{true}, bad_answer{false};
  auto all = [](std::uint32_t) { return true; };
  std::thread searcher([&] {
    while (searching)
      for (std::size_t qi = 0; qi < 100 && searching; ++qi)
        for (auto& [s, slot] : graph.search(&queries[qi * kDim], 10, 32, all))
          if (slot >= n) bad_answer = true;
  });
  std::vector<std::thread> inserters;
  for (int t = 0; t < 4; ++t)
    inserters.emplace_back([&] {
      for (std::uint32_t i; (i = next.fetch_add(1)) < 2 * n;) graph.insert(i / 2);
    });
  for (auto& t : inserters) t.join();
  searching = false;
  searcher.join();
  EXPECT_FALSE(bad_answer);
  EXPECT_EQ(graph.size(), n);
  double hits = 0;
  for (std::size_t qi = 0; qi < 100; ++qi) {
    const float* q = &queries[qi * kDim];
    auto want = exact_top(data, q, 10, all);
    std::set<std::uint32_t> truth(want.begin(), want.end());
    for (auto& [s, slot] : graph.search(q, 10, 128, all)) hits += truth.count(slot);
  }
  EXPECT_GE(hits / 1000.0, 0.95);
}

// At 1 % selectivity most nodes the walk passes are not allowed: it must still reach
// the allowed ones near the query, whether they are scattered or come in runs of
// consecutive slots (the chunks of one document). The dense space, which may answer
// such a filter by an exact scan instead, must be as good.
TEST(Hnsw, FilteredWalkKeepsRecallAtOnePercent) {
  const std::size_t n = 10000;
  auto data = clustered(n, 8);
  const float* base = data.data();
  Hnsw graph(kDim, dot, VectorBlocks{&base, 31, kDim});
  DenseSpace space(kDim, qdrant::Dot);
  for (std::uint32_t i = 0; i < n; ++i) {
    graph.insert(i);
    space.put(i, &data[i * kDim]);
  }
  ASSERT_TRUE(test_support::wait_until([&] { return space.fully_indexed(); }, 30s, 10ms));
  auto queries = queries_near(data, 100, 9);
  struct Case {
    const char* what;
    std::function<bool(std::uint32_t)> allowed;
  };
  std::vector<Case> cases = {{"scattered", [](std::uint32_t s) { return s % 100 == 7; }},
                             {"runs of 20", [](std::uint32_t s) { return (s / 20) % 100 == 3; }}};
  for (const auto& c : cases) {
    SlotSet allowed(n);
    for (std::uint32_t s = 0; s < n; ++s)
      if (c.allowed(s)) allowed.set(s);
    double walk_hits = 0, space_hits = 0;
    for (std::size_t qi = 0; qi < 100; ++qi) {
      const float* q = &queries[qi * kDim];
      auto want = exact_top(data, q, 10, c.allowed);
      std::set<std::uint32_t> truth(want.begin(), want.end());
      for (auto& [s, slot] : graph.search(q, 10, 128, c.allowed)) {
        EXPECT_TRUE(c.allowed(slot)) << c.what;
        walk_hits += truth.count(slot);
      }
      for (auto& [s, slot] : space.search(space.prepare(q), 10, allowed, 128, false)) {
        EXPECT_TRUE(c.allowed(slot)) << c.what;
        space_hits += truth.count(slot);
      }
    }
    EXPECT_GE(walk_hits / 1000.0, 0.95) << c.what;
    EXPECT_GE(space_hits / 1000.0, 0.95) << c.what;
  }
}

TEST(DenseSpace, FindsTheSameNeighboursByGraphAndByExactScan) {
  const std::size_t n = 20000;
  auto data = clustered(n, 3);
  DenseSpace space(kDim, qdrant::Cosine);
  for (std::uint32_t i = 0; i < n; ++i) space.put(i, &data[i * kDim]);
  ASSERT_TRUE(test_support::wait_until([&] { return space.fully_indexed(); }, 30s, 10ms));
  SlotSet all(n, true);
  auto queries = queries_near(data, 50, 4);
  // A wider walk approaches the exact answer; the default one is already close.
  for (auto [ef, min_recall] : {std::pair<std::size_t, double>{128, 0.9}, {512, 0.99}}) {
    double hits = 0;
    for (std::size_t qi = 0; qi < 50; ++qi) {
      auto q = space.prepare(&queries[qi * kDim]);
      auto by_graph = space.search(q, 10, all, ef, false);
      auto exact = space.search(q, 10, all, ef, true);
      ASSERT_EQ(by_graph.size(), 10u);
      std::set<std::uint32_t> truth;
      for (auto& [s, slot] : exact) truth.insert(slot);
      for (auto& [s, slot] : by_graph) hits += truth.count(slot);
    }
    std::printf("ef %zu: recall@10 %.3f\n", ef, hits / 500.0);
    EXPECT_GE(hits / 500.0, min_recall) << "ef " << ef;
  }
}

// Points repeat one of a few dozen vectors, so most scores tie and only the slot order
// decides which of the tied points make the cut. A scan split into slot ranges (four
// threads for the smaller filters, eight for the widest) must keep exactly the points,
// scores and order of one scan over everything, and both those of scoring every point.
TEST(DenseSpace, ExactScanSplitOverThePoolGivesTheSameAnswerAsOneScan) {
  const std::size_t n = 120000, distinct = 37;
  auto base = clustered(distinct, 8);
  DenseSpace space(kDim, qdrant::Dot);
  for (std::uint32_t i = 0; i < n; ++i) space.put(i, &base[(i * 7 % distinct) * kDim]);
  struct Width {
    const char* name;
    std::function<bool(std::uint32_t)> allows;
  };
  std::mt19937_64 rng(9);
  std::vector<std::uint8_t> scattered(n);
  for (auto& x : scattered) x = rng() % 20 == 0;
  const std::vector<Width> widths = {
      {"every point", [](std::uint32_t) { return true; }},
      {"half", [](std::uint32_t i) { return i % 2 == 0; }},
      {"a tenth in runs", [](std::uint32_t i) { return i / 30 % 10 == 3; }},
      {"one in twenty scattered", [&](std::uint32_t i) { return scattered[i] != 0; }},
  };
  TaskPool pool(7);
  for (const auto& width : widths) {
    SlotSet allowed(n);
    for (std::uint32_t i = 0; i < n; ++i)
      if (width.allows(i)) allowed.set(i);
    for (std::size_t qi : {0u, 11u}) {
      auto q = space.prepare(&base[qi * kDim]);
      std::vector<std::pair<float, std::uint32_t>> every;
      for (std::uint32_t i = 0; i < n; ++i)
        if (width.allows(i)) every.emplace_back(space.similarity(q.data(), i), i);
      std::sort(every.begin(), every.end(), better_scored);
      for (std::size_t k : {10u, 128u, 129u, 1000u}) {
        auto whole = space.search(q, k, allowed, 128, true);
        auto split = space.search(q, k, allowed, 128, true, &pool);
        const std::vector<std::pair<float, std::uint32_t>> want(every.begin(),
                                                                every.begin() + static_cast<std::ptrdiff_t>(k));
        EXPECT_EQ(whole, want) << width.name << " query " << qi << " k " << k;
        EXPECT_EQ(split, whole) << width.name << " query " << qi << " k " << k;
      }
    }
  }
}

// Every task of a batch runs at the same time when there are threads for all of them,
// also when the workers had gone to sleep: each task waits for all the others.
TEST(TaskPool, ABatchRunsOnAllWorkersAtOnceEvenAfterTheyFellAsleep) {
  TaskPool pool(3);
  for (int round = 0; round < 20; ++round) {
    if (round % 4 == 0)  // let every worker go to sleep
      ASSERT_TRUE(test_support::wait_until([&] { return pool.asleep() == 3; }, 10s, 1ms));
    std::atomic<int> arrived{0}, met{0};
    std::vector<std::function<void()>> tasks(4, [&] {
      ++arrived;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (arrived.load() < 4 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
      if (arrived.load() == 4) ++met;
    });
    pool.run_all(tasks);
    ASSERT_EQ(met.load(), 4) << "round " << round;
  }
}

// A batch wakes one worker per task beyond the caller's own: the others sleep on
// instead of spinning for work that is not there.
TEST(TaskPool, ABatchWakesOnlyTheWorkersItCanUse) {
  TaskPool pool(4);
  for (std::size_t batch : {1u, 2u, 3u}) {
    ASSERT_TRUE(test_support::wait_until([&] { return pool.asleep() == 4; }, 10s, 1ms));
    std::atomic<int> ran{0};
    std::vector<std::function<void()>> tasks(batch, [&] { ++ran; });
    pool.run_all(tasks);
    EXPECT_EQ(ran.load(), static_cast<int>(batch));
    // A worker woken for nothing leaves the count of sleepers for as long as it spins
    // once it runs again, which may be a moment later: watch closely for a while.
    const std::size_t left_asleep = 4 - (batch - 1);
    EXPECT_FALSE(test_support::wait_until([&] { return pool.asleep() < left_asleep; }, 100ms, 0ms))
        << "batch of " << batch;
  }
}

TEST(TaskPool, NestedBatchesFinishWhenEveryWorkerWaits) {
  TaskPool pool(2);
  std::atomic<int> leaves{0};
  std::vector<std::function<void()>> outer;
  for (int i = 0; i < 6; ++i)
    outer.emplace_back([&] {
      std::vector<std::function<void()>> inner;
      for (int j = 0; j < 5; ++j) inner.emplace_back([&] { ++leaves; });
      pool.run_all(inner);
    });
  pool.run_all(outer);
  EXPECT_EQ(leaves.load(), 30);
}

// A caller waiting for its own batch must not pick up another caller's queued task: a
// short query would otherwise wait for a long scan that is not its own.
TEST(TaskPool, AWaitingCallerRunsOnlyItsOwnTasks) {
  TaskPool pool(0);
  std::atomic<bool> started{false}, release{false};
  std::atomic<int> other_tasks_on_main{0};
  const auto main_thread = std::this_thread::get_id();
  auto wait_for_release = [&] { test_support::wait_until([&] { return release.load(); }, 2s, 1ms); };
  std::thread other([&] {
    std::vector<std::function<void()>> tasks;
    for (int i = 0; i < 3; ++i)
      tasks.emplace_back([&] {
        started = true;
        if (std::this_thread::get_id() == main_thread) ++other_tasks_on_main;
        wait_for_release();
      });
    pool.run_all(tasks);
  });
  while (!started) std::this_thread::yield();
  bool ran = false;
  std::vector<std::function<void()>> own = {[&] { ran = true; }};
  pool.run_all(own);
  release = true;
  other.join();
  EXPECT_TRUE(ran);
  EXPECT_EQ(other_tasks_on_main.load(), 0);
}

}  // namespace
}  // namespace vector_server
