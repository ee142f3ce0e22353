#include "blocking/pool.hpp"

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

namespace blocking {
namespace {

// An io_context run by our own threads rather than asio's thread_pool, so each thread
// carries its name from the start (thread dumps show "blocking-N").
struct Pool {
  boost::asio::io_context context;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> keep_alive{context.get_executor()};
  std::vector<std::thread> threads;

  Pool() {
    threads.reserve(kThreads);
    for (std::size_t i = 0; i < kThreads; ++i) {
      threads.emplace_back([this, i] {
        std::string name = "blocking-" + std::to_string(i);
        pthread_setname_np(pthread_self(), name.c_str());
        context.run();
      });
    }
  }
};

std::mutex g_mutex;
Pool* g_pool = nullptr;  // created on first use; kept after shutdown for late executor copies
std::atomic<bool> g_shut_down{false};

}  // namespace

Executor executor() {
  std::lock_guard lock(g_mutex);
  if (g_shut_down) throw std::runtime_error("the blocking pool has been shut down");
  if (!g_pool) g_pool = new Pool();
  return g_pool->context.get_executor();
}

void shutdown() {
  Pool* pool = nullptr;
  {
    std::lock_guard lock(g_mutex);
    if (g_shut_down) return;
    g_shut_down = true;
    pool = g_pool;
  }
  if (!pool) return;
  pool->keep_alive.reset();  // the threads leave once the queued work is done
  for (auto& t : pool->threads) {
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
  }
}

bool is_shut_down() { return g_shut_down; }

}  // namespace blocking
