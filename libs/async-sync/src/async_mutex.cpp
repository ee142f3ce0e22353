#include "async_sync/async_mutex.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace async_sync {

namespace asio = boost::asio;

asio::awaitable<void> AsyncMutex::lock() {
  {
    std::lock_guard g(m_);
    if (!locked_) {
      locked_ = true;
      co_return;
    }
  }
  auto executor = co_await asio::this_coro::executor;
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [this, executor](asio::any_completion_handler<void()> handler) {
        std::unique_lock g(m_);
        if (!locked_) {  // released between the first check and now
          locked_ = true;
          g.unlock();
          asio::post(executor, std::move(handler));
          return;
        }
        waiters_.push_back(Waiter{std::move(handler), executor});
      },
      asio::use_awaitable);
}

void AsyncMutex::unlock() {
  std::unique_lock g(m_);
  if (waiters_.empty()) {
    locked_ = false;
    return;
  }
  // The lock passes straight to the oldest waiter; it stays taken meanwhile.
  Waiter next = std::move(waiters_.front());
  waiters_.pop_front();
  g.unlock();
  asio::post(next.executor, std::move(next.handler));
}

asio::awaitable<AsyncMutex::Guard> AsyncMutex::scoped_lock() {
  co_await lock();
  co_return Guard(this);
}

}  // namespace async_sync
