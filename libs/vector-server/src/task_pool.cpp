#include "vector_server/task_pool.hpp"

namespace vector_server {

struct TaskPool::Batch {
  std::size_t remaining = 0;
};

TaskPool::TaskPool(std::size_t workers) {
  for (std::size_t i = 0; i < workers; ++i)
    workers_.emplace_back([this] {
      std::unique_lock lock(mu_);
      for (;;) {
        work_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (stop_ && queue_.empty()) return;
        run_one(lock);
      }
    });
}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  work_.notify_all();
  for (auto& t : workers_) t.join();
}

// Runs the front task with the lock released; false when there was none.
bool TaskPool::run_one(std::unique_lock<std::mutex>& lock) {
  if (queue_.empty()) return false;
  Item item = queue_.front();
  queue_.pop_front();
  lock.unlock();
  (*item.task)();
  lock.lock();
  if (--item.batch->remaining == 0) done_.notify_all();
  return true;
}

void TaskPool::run_all(std::vector<std::function<void()>>& tasks) {
  if (tasks.empty()) return;
  Batch batch;
  std::unique_lock lock(mu_);
  batch.remaining = tasks.size();
  for (auto& t : tasks) queue_.push_back({&t, &batch});
  work_.notify_all();
  while (batch.remaining > 0) {
    if (!run_one(lock)) done_.wait(lock, [&] { return batch.remaining == 0 || !queue_.empty(); });
  }
}

}  // namespace vector_server
