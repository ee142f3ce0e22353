#include "vector_server/task_pool.hpp"

#include <algorithm>
#include <chrono>
#include <iterator>

#include <immintrin.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vector_server {

namespace {
// A sleeping thread can take from tens of microseconds to milliseconds to run again
// once woken (measured here: 30-60 us typical, 2-5 ms one time in a hundred), longer
// than a query's parallel parts. Workers and waiting callers therefore stay awake a
// little while before they sleep. A worker's spin covers the gap between the batches of
// one query; kept up for half a millisecond after every task it cost a hybrid query
// 8 ms of processor time instead of 6 and, with the machine busy, 4.9 ms p50 instead
// of 3.5.
constexpr auto kWorkerSpin = std::chrono::microseconds(100);
constexpr auto kCallerSpin = std::chrono::milliseconds(2);
}  // namespace

// One sleeper's wake-up word. The sleeper spins on it before it sleeps in the kernel,
// and a waker only makes the system call when the sleeper has gone that far.
class TaskPool::Wakeup {
 public:
  // Returns once signalled, spinning for up to `spin` before sleeping; `sleepers`, when
  // given, counts this thread while it sleeps.
  void wait(std::chrono::microseconds spin, std::atomic<std::size_t>* sleepers = nullptr) {
    const auto until = std::chrono::steady_clock::now() + spin;
    for (unsigned i = 1;; ++i) {
      if (word_.load(std::memory_order_acquire) == kSignalled) return consume();
      _mm_pause();
      if (i % 128 == 0 && std::chrono::steady_clock::now() >= until) break;
    }
    std::uint32_t awake = kAwake;
    if (!word_.compare_exchange_strong(awake, kAsleep, std::memory_order_acquire)) return consume();
    if (sleepers) ++*sleepers;
    while (word_.load(std::memory_order_acquire) != kSignalled)
      ::syscall(SYS_futex, &word_, FUTEX_WAIT_PRIVATE, kAsleep, nullptr, nullptr, 0);
    if (sleepers) --*sleepers;
    consume();
  }
  void signal() {
    if (word_.exchange(kSignalled, std::memory_order_release) == kAsleep)
      ::syscall(SYS_futex, &word_, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  }

 private:
  static constexpr std::uint32_t kAwake = 0, kSignalled = 1, kAsleep = 2;
  void consume() { word_.store(kAwake, std::memory_order_relaxed); }
  std::atomic<std::uint32_t> word_{kAwake};
};

struct TaskPool::Batch {
  std::size_t remaining = 0;
  Wakeup* waiter = nullptr;  // the caller, once it has nothing left to run itself
};

TaskPool::TaskPool(std::size_t workers) {
  for (std::size_t i = 0; i < workers; ++i) {
    wakeups_.push_back(std::make_unique<Wakeup>());
    workers_.emplace_back([this, me = wakeups_.back().get()] {
      std::unique_lock lock(mu_);
      for (;;) {
        if (run_one(lock)) continue;
        if (stop_) return;
        idle_.push_back(me);
        lock.unlock();
        me->wait(kWorkerSpin, &asleep_);  // whoever wakes it has taken it off the idle list
        lock.lock();
      }
    });
  }
}

TaskPool::~TaskPool() {
  std::unique_lock lock(mu_);
  stop_ = true;
  for (auto* w : idle_) w->signal();
  idle_.clear();
  lock.unlock();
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
  if (--item.batch->remaining == 0 && item.batch->waiter) item.batch->waiter->signal();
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
  // One worker per task beyond the one the caller runs itself, the most recently idle
  // first (the likeliest to be still spinning). A nested batch wakes its own. Waking
  // every idle worker for any batch left most of them spinning for nothing, which on
  // a busy machine took the processor from the threads doing the work.
  for (std::size_t n = tasks.size() - 1; n > 0 && !idle_.empty(); --n) {
    idle_.back()->signal();
    idle_.pop_back();
  }
  while (batch.remaining > 0) {
    auto own = std::find_if(queue_.rbegin(), queue_.rend(), [&](const Item& i) { return i.batch == &batch; });
    if (own == queue_.rend()) {
      // The rest runs on workers; the last of them to finish wakes the caller.
      Wakeup done;
      batch.waiter = &done;
      lock.unlock();
      done.wait(kCallerSpin);
      // The signal is given under the lock: once the lock is free again the signalling
      // worker no longer touches `done`, which is about to go away.
      lock.lock();
      return;
    }
    Item item = *own;
    queue_.erase(std::next(own).base());
    run_item(item, lock);
  }
}

void TaskPool::share(std::size_t chunks, std::size_t threads,
                     const std::function<void(std::size_t chunk, std::size_t task)>& f) {
  std::atomic<std::size_t> next{0};
  std::vector<std::function<void()>> tasks;
  tasks.reserve(threads);
  for (std::size_t t = 0; t < threads; ++t)
    tasks.emplace_back([&, t] {
      for (std::size_t c; (c = next.fetch_add(1, std::memory_order_relaxed)) < chunks;) f(c, t);
    });
  run_all(tasks);
}

}  // namespace vector_server
