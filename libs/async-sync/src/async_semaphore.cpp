#include "async_sync/async_semaphore.hpp"

#include <algorithm>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace async_sync {

// The wake-up comes on the waiting coroutine's own executor; it is buffered, so a permit
// given before the waiter starts to wait is not lost.
struct AsyncSemaphore::Waiter {
  explicit Waiter(const boost::asio::any_io_executor& executor) : wake(executor, 1) {}
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> wake;
  bool granted = false;
};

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
  if (!limited_) co_return Permit{};
  auto waiter = std::make_shared<Waiter>(co_await boost::asio::this_coro::executor);
  {
    std::lock_guard lock(mutex_);
    if (free_ > 0) {
      --free_;
      waiter.reset();
    } else {
      waiting_.push_back(waiter);
    }
  }
  if (!waiter) co_return Permit{this};
  auto [ec] = co_await waiter->wake.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
  bool granted = false;
  {
    std::lock_guard lock(mutex_);
    granted = waiter->granted;
    if (!granted) std::erase(waiting_, waiter);
  }
  if (granted && !ec) co_return Permit{this};
  if (granted) give_back();  // cancelled as the permit came: it goes to the next in turn
  co_return tl::unexpected(ec ? ec : boost::asio::error::operation_aborted);
}

void AsyncSemaphore::give_back() {
  std::shared_ptr<Waiter> next;
  {
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) {
      ++free_;
      return;
    }
    next = std::move(waiting_.front());
    waiting_.pop_front();
    next->granted = true;
  }
  next->wake.try_send(boost::system::error_code{});
}

}  // namespace async_sync
