/*
 * Counts free permits under a mutex and queues a TurnWaiter when none is left; a returned permit
 * goes to the oldest waiter before it counts as free.
 */
#include "async_sync/async_semaphore.hpp"

#include <algorithm>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "turn_waiter.hpp"

namespace async_sync {

AsyncSemaphore::AsyncSemaphore(std::size_t permits) : limited_(permits > 0), free_(permits) {}

AsyncSemaphore::Permit::Permit(Permit&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}

AsyncSemaphore::Permit& AsyncSemaphore::Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    if (owner_) owner_->give_back();
    owner_ = std::exchange(other.owner_, nullptr);
  }
  return *this;
}

AsyncSemaphore::Permit::~Permit() {
  if (owner_) owner_->give_back();
}

boost::asio::awaitable<tl::expected<AsyncSemaphore::Permit, boost::system::error_code>> AsyncSemaphore::acquire() {
  // This permit has no owner, so its destruction never reaches give_back() and free_ stays 0.
  if (!limited_) co_return Permit{};
  auto take_free = [this] {
    if (free_ == 0) return false;
    --free_;
    return true;
  };
  {
    std::lock_guard lock(mutex_);
    if (take_free()) co_return Permit{this};
  }
  auto waiter = std::make_shared<detail::TurnWaiter>(co_await boost::asio::this_coro::executor);
  {
    std::lock_guard lock(mutex_);
    // Taking a permit needs no look at the queue: waiters join only at free_ == 0, and give_back()
    // raises it only when none wait.
    if (take_free()) co_return Permit{this};
    waiting_.push_back(waiter);
  }
  const auto ec = co_await detail::await_turn(
      waiter, mutex_, [&] { std::erase(waiting_, waiter); }, [this] { give_back(); });
  if (ec) co_return tl::unexpected(ec);
  co_return Permit{this};
}

void AsyncSemaphore::give_back() {
  std::shared_ptr<detail::TurnWaiter> next;
  {
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) {
      ++free_;
      return;
    }
    next = std::move(waiting_.front());
    waiting_.pop_front();
    // With one permit, held while A waits, free_ stays 0 through the hand-over, so a newcomer
    // cannot overtake A.
    next->granted = true;
  }
  next->wake_up();
}

}  // namespace async_sync
