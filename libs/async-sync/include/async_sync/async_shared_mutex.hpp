#pragma once
// An asynchronous shared/exclusive lock served in arrival order: any number of shared
// holders at once, or one exclusive holder alone. A shared request that arrives while an
// exclusive one waits queues behind it, so the exclusive one is not starved; it then
// gets the lock once the holders before it have let go. A cancelled wait ends at once with
// operation_aborted (thrown, as asio's own operations do) and takes no lock.
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include <boost/asio/awaitable.hpp>

namespace async_sync {

namespace detail {
struct TurnWaiter;
}

class AsyncSharedMutex {
 public:
  class Guard {
   public:
    Guard(AsyncSharedMutex* m, bool exclusive) : m_(m), exclusive_(exclusive) {}
    Guard(Guard&& o) noexcept : m_(o.m_), exclusive_(o.exclusive_) { o.m_ = nullptr; }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (m_) m_->release(exclusive_);
    }

   private:
    AsyncSharedMutex* m_;
    bool exclusive_;
  };

  boost::asio::awaitable<Guard> shared_lock();
  boost::asio::awaitable<Guard> exclusive_lock();

 private:
  struct Waiter {
    bool exclusive;
    std::shared_ptr<detail::TurnWaiter> turn;
  };
  boost::asio::awaitable<void> acquire(bool exclusive);
  bool free_for(bool exclusive) const;  // caller holds m_
  void release(bool exclusive);
  // Gives the lock to the waiters at the front that can have it now; lets go of `g` first.
  void hand_over(std::unique_lock<std::mutex> g);

  std::mutex m_;
  std::size_t shared_ = 0;
  bool exclusive_ = false;
  std::deque<Waiter> waiters_;
};

}  // namespace async_sync
