#include "vector_server/task_pool.hpp"

#include <algorithm>
#include <iterator>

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
  run_item(item, lock);
  return true;
}

void TaskPool::run_item(Item item, std::unique_lock<std::mutex>& lock) {
  lock.unlock();
  (*item.task)();
  lock.lock();
  if (--item.batch->remaining == 0) done_.notify_all();
}

// Workers take tasks from the front; the caller takes its own batch's tasks from the
// back and never another caller's. A waiting caller thus never picks up unrelated
// (possibly long) work that would hold its own result back, and with no worker free it
// still finishes its batch alone.
void TaskPool::run_all(std::vector<std::function<void()>>& tasks) {
  if (tasks.empty()) return;
  Batch batch;
  std::unique_lock lock(mu_);
  batch.remaining = tasks.size();
  for (auto& t : tasks) queue_.push_back({&t, &batch});
  // The caller runs one task itself: wake a worker for each of the others.
  for (std::size_t i = 1; i < tasks.size(); ++i) work_.notify_one();
  while (batch.remaining > 0) {
    auto own = std::find_if(queue_.rbegin(), queue_.rend(), [&](const Item& i) { return i.batch == &batch; });
    if (own == queue_.rend()) {
      done_.wait(lock);
      continue;
    }
    Item item = *own;
    queue_.erase(std::next(own).base());
    run_item(item, lock);
  }
}

}  // namespace vector_server
