#include <gtest/gtest.h>

#include <malloc.h>

#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "test_support/wait.hpp"
#include "utils/freed_memory.hpp"

namespace {

using namespace utils::freed_memory;
constexpr std::size_t kMiB = 1u << 20;

// 320 MB in small blocks on a thread of its own, as a job's parse leaves them: all freed
// but every 16th, so that the allocator cannot simply shrink its heaps.
std::vector<void*> allocate_and_free_on_a_thread() {
  std::vector<void*> kept;
  std::thread([&kept] {
    std::vector<void*> blocks;
    for (std::size_t i = 0; i < 320 * kMiB / 4096; ++i) {
      blocks.push_back(std::malloc(4096));
      std::memset(blocks.back(), 1, 4096);
    }
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      if (i % 16 == 0) kept.push_back(blocks[i]);
      else std::free(blocks[i]);
    }
  }).join();
  return kept;
}

TEST(FreedMemory, WhatAJobFreedGoesBackToTheSystem) {
  const std::size_t before = resident_bytes();
  const std::vector<void*> kept = allocate_and_free_on_a_thread();
  // The allocator keeps the freed pages on its own ...
  ASSERT_GT(resident_bytes(), before + 200 * kMiB);
  {
    // ... and gives them back once they are returned.
    const Return returning(std::chrono::milliseconds(50));
    EXPECT_TRUE(test_support::wait_until([&] { return resident_bytes() < before + 100 * kMiB; },
                                         std::chrono::seconds(10), std::chrono::milliseconds(50)));
  }
  for (void* block : kept) std::free(block);
}

// The heaps malloc_info reports: one per arena.
std::size_t arenas() {
  char* text = nullptr;
  std::size_t size = 0;
  FILE* out = ::open_memstream(&text, &size);
  ::malloc_info(0, out);
  std::fclose(out);
  std::size_t count = 0;
  for (const char* at = text; (at = std::strstr(at, "<heap nr=")) != nullptr; ++at) ++count;
  std::free(text);
  return count;
}

// Threads that allocate at once share a few arenas once memory is returned: without the
// bound each would get one of its own (up to eight per core).
TEST(FreedMemory, ThreadsAllocatingAtOnceShareAFewArenas) {
  const Return returning;
  constexpr int kThreads = 32;
  std::barrier all_allocated(kThreads + 1), all_counted(kThreads + 1);
  std::vector<std::jthread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      void* volatile block = std::malloc(64 * 1024);  // volatile: the pair is not elided
      std::memset(block, 1, 64 * 1024);
      all_allocated.arrive_and_wait();
      all_counted.arrive_and_wait();
      std::free(block);
    });
  all_allocated.arrive_and_wait();
  const std::size_t seen = arenas();
  all_counted.arrive_and_wait();
  EXPECT_LE(seen, 4u);
}

TEST(FreedMemory, StopsAtOnce) {
  const auto start = std::chrono::steady_clock::now();
  { const Return returning(std::chrono::seconds(60)); }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
