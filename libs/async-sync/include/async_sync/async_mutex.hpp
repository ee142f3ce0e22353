#pragma once
// An asynchronous mutex that hands the lock to its waiters in arrival order. Waiting
// suspends the coroutine instead of blocking its thread.
#include <deque>
#include <mutex>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace async_sync {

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
  struct Waiter {
    boost::asio::any_completion_handler<void()> handler;
    boost::asio::any_io_executor executor;
  };
  std::mutex m_;
  bool locked_ = false;
  std::deque<Waiter> waiters_;
};

}  // namespace async_sync
