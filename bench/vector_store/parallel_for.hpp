#pragma once
// Runs f(i) for every i below n on `threads` threads, each taking the next index.
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace bench {

template <typename F>
void parallel_for(std::size_t n, std::size_t threads, F&& f) {
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> pool;
  for (std::size_t t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      for (std::size_t i; (i = next.fetch_add(1)) < n;) f(i);
    });
  for (auto& t : pool) t.join();
}

}  // namespace bench
