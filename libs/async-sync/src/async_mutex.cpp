/*
 * Takes the flag under m_ when it is clear; otherwise queues a TurnWaiter and suspends until
 * unlock() grants it the turn or the wait fails.
 */
#include "async_sync/async_mutex.hpp"

#include <algorithm>

#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "turn_waiter.hpp"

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
  auto waiter = std::make_shared<detail::TurnWaiter>(co_await asio::this_coro::executor);
  {
    std::lock_guard g(m_);
    // Checked again in the same critical section that queues the waiter: an unlock() slipping in
    // between would find no one queued, clear the flag and wake nobody.
    if (!locked_) {  // let go of meanwhile
      locked_ = true;
      co_return;
    }
    waiters_.push_back(waiter);
  }
  const auto ec = co_await detail::await_turn(
      waiter, m_, [&] { std::erase(waiters_, waiter); }, [this] { unlock(); });
  if (ec) throw boost::system::system_error(ec);
}

void AsyncMutex::unlock() {
  std::shared_ptr<detail::TurnWaiter> next;
  {
    std::lock_guard g(m_);
    if (waiters_.empty()) {
      locked_ = false;
      return;
    }
    // The lock passes straight to the oldest waiter; it stays taken meanwhile.
    next = std::move(waiters_.front());
    waiters_.pop_front();
    next->granted = true;
  }
  // Runs after m_ is released; `next` keeps the waiter alive now that the queue has dropped it.
  next->wake_up();
}

asio::awaitable<AsyncMutex::Guard> AsyncMutex::scoped_lock() {
  co_await lock();
  co_return Guard(this);
}

}  // namespace async_sync
