#pragma once
// A few long-lived worker threads for the parallel parts of one query. A caller
// waiting for its tasks runs those still queued itself, so nested use cannot deadlock.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vector_server {

class TaskPool {
 public:
  explicit TaskPool(std::size_t workers);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Runs every task, some on the workers and some on the calling thread, and
  // returns when all have finished.
  void run_all(std::vector<std::function<void()>>& tasks);
  // Calls f(c, t) for every c below `chunks` on `threads` tasks t (the caller among
  // them), each taking the next chunk when it is ready for one: a thread that is slow to
  // wake up takes fewer chunks instead of holding the rest back. A task runs its chunks
  // one after another, so what it keeps under its own t needs no lock.
  void share(std::size_t chunks, std::size_t threads,
             const std::function<void(std::size_t chunk, std::size_t task)>& f);
  // Workers asleep in the kernel (not spinning, not working) right now.
  std::size_t asleep() const { return asleep_.load(); }

 private:
  class Wakeup;
  struct Batch;
  struct Item {
    std::function<void()>* task;
    Batch* batch;
  };
  bool run_one(std::unique_lock<std::mutex>& lock);
  void run_item(Item item, std::unique_lock<std::mutex>& lock);

  std::mutex mu_;
  std::deque<Item> queue_;
  std::vector<Wakeup*> idle_;  // workers with nothing to run, spinning or asleep
  bool stop_ = false;
  std::atomic<std::size_t> asleep_{0};
  std::vector<std::unique_ptr<Wakeup>> wakeups_;
  std::vector<std::thread> workers_;
};

}  // namespace vector_server
