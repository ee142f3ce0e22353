#include "async_sync/async_shared_mutex.hpp"

#include <vector>

#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "turn_waiter.hpp"

namespace async_sync {

namespace asio = boost::asio;

bool AsyncSharedMutex::free_for(bool exclusive) const {
  if (exclusive_ || !waiters_.empty()) return false;
  return !exclusive || shared_ == 0;
}

asio::awaitable<void> AsyncSharedMutex::acquire(bool exclusive) {
  auto take_free = [this, exclusive] {
    if (!free_for(exclusive)) return false;
    if (exclusive) exclusive_ = true;
    else ++shared_;
    return true;
  };
  {
    std::lock_guard g(m_);
    if (take_free()) co_return;
  }
  auto turn = std::make_shared<detail::TurnWaiter>(co_await asio::this_coro::executor);
  {
    std::lock_guard g(m_);
    if (take_free()) co_return;  // let go of meanwhile
    waiters_.push_back(Waiter{exclusive, turn});
  }
  // A waiter that leaves may have held back the shared waiters behind it (an exclusive
  // one at the front) or be the one they queued behind: the queue is looked at again.
  const auto ec = co_await detail::await_turn(
      turn, m_,
      [&] {
        std::erase_if(waiters_, [&](const Waiter& w) { return w.turn == turn; });
      },
      [this, exclusive] { release(exclusive); });
  if (ec) {
    hand_over(std::unique_lock(m_));
    throw boost::system::system_error(ec);
  }
}

void AsyncSharedMutex::release(bool exclusive) {
  std::unique_lock g(m_);
  if (exclusive) exclusive_ = false;
  else --shared_;
  hand_over(std::move(g));
}

void AsyncSharedMutex::hand_over(std::unique_lock<std::mutex> g) {
  std::vector<std::shared_ptr<detail::TurnWaiter>> woken;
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
    next.turn->granted = true;
    woken.push_back(std::move(next.turn));
    waiters_.pop_front();
    if (was_exclusive) break;
  }
  g.unlock();
  for (auto& w : woken) w->wake_up();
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
