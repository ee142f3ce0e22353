#include "async_sync/async_shared_mutex.hpp"

#include <vector>

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace async_sync {

namespace asio = boost::asio;

bool AsyncSharedMutex::free_for(bool exclusive) const {
  if (exclusive_ || !waiters_.empty()) return false;
  return !exclusive || shared_ == 0;
}

asio::awaitable<void> AsyncSharedMutex::acquire(bool exclusive) {
  auto take = [this, exclusive] {
    if (exclusive) exclusive_ = true;
    else ++shared_;
  };
  {
    std::lock_guard g(m_);
    if (free_for(exclusive)) {
      take();
      co_return;
    }
  }
  auto executor = co_await asio::this_coro::executor;
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [this, executor, exclusive, take](asio::any_completion_handler<void()> handler) {
        std::unique_lock g(m_);
        if (free_for(exclusive)) {  // released between the first check and now
          take();
          g.unlock();
          asio::post(executor, std::move(handler));
          return;
        }
        waiters_.push_back(Waiter{exclusive, std::move(handler), executor});
      },
      asio::use_awaitable);
}

void AsyncSharedMutex::release(bool exclusive) {
  std::vector<Waiter> woken;
  {
    std::lock_guard g(m_);
    if (exclusive) exclusive_ = false;
    else --shared_;
    // The lock passes to the waiters at the front that fit: one exclusive waiter once no
    // one holds it, or every shared waiter up to the next exclusive one.
    while (!waiters_.empty()) {
      auto& next = waiters_.front();
      if (next.exclusive) {
        if (exclusive_ || shared_ > 0) break;
        exclusive_ = true;
      } else {
        if (exclusive_) break;
        ++shared_;
      }
      const bool was_exclusive = next.exclusive;
      woken.push_back(std::move(next));
      waiters_.pop_front();
      if (was_exclusive) break;
    }
  }
  for (auto& w : woken) asio::post(w.executor, std::move(w.handler));
}

asio::awaitable<AsyncSharedMutex::Guard> AsyncSharedMutex::shared_lock() {
  co_await acquire(false);
  co_return Guard(this, false);
}

asio::awaitable<AsyncSharedMutex::Guard> AsyncSharedMutex::exclusive_lock() {
  co_await acquire(true);
  co_return Guard(this, true);
}

}  // namespace async_sync
