#pragma once
// An asynchronous mutex that hands the lock to its waiters in arrival order. Waiting
// suspends the coroutine instead of blocking its thread; a cancelled wait ends at once
// with operation_aborted (thrown, as asio's own operations do) and takes no lock.
#include <deque>
#include <memory>
#include <mutex>

#include <boost/asio/awaitable.hpp>

namespace async_sync {

namespace detail {
struct TurnWaiter;
}

class AsyncMutex {
 public:
  class Guard {
   public:
    explicit Guard(AsyncMutex* m) : m_(m) {}
    Guard(Guard&& o) noexcept : m_(o.m_) { o.m_ = nullptr; }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (m_) m_->unlock();
    }

   private:
    AsyncMutex* m_;
  };

  boost::asio::awaitable<void> lock();
  void unlock();
  // Locks and returns a guard that unlocks when it goes out of scope.
  boost::asio::awaitable<Guard> scoped_lock();

 private:
  std::mutex m_;
  bool locked_ = false;
  std::deque<std::shared_ptr<detail::TurnWaiter>> waiters_;
};

}  // namespace async_sync
