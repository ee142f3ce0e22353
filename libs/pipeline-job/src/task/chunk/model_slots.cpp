/*
 * Hands out a limited number of slots to coroutines, first come first served. take() either lowers
 * the free count or queues a waiter; a Held gives its slot back when destroyed, and give_back()
 * passes it straight to the oldest waiter. A Held points back at its ModelSlots, which must
 * therefore outlive it.
 */
#include "task/chunk/model_slots.hpp"

#include <algorithm>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace pipeline_job::task::chunk {

// The wake-up comes on the waiting coroutine's own executor; it is buffered, so a slot
// given before the waiter starts to wait is not lost.
struct ModelSlots::Waiter {
  explicit Waiter(const boost::asio::any_io_executor& executor) : wake(executor, 1) {}
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> wake;
  bool granted = false;
};

ModelSlots::ModelSlots(std::size_t slots) : limited_(slots > 0), free_(slots) {}

// The source is left without an owner, so one slot is never given back twice.
ModelSlots::Held::Held(Held&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}

ModelSlots::Held& ModelSlots::Held::operator=(Held&& other) noexcept {
  if (this != &other) {
    if (owner_) owner_->give_back();
    owner_ = std::exchange(other.owner_, nullptr);
  }
  return *this;
}

ModelSlots::Held::~Held() {
  if (owner_) owner_->give_back();
}

boost::asio::awaitable<tl::expected<ModelSlots::Held, boost::system::error_code>> ModelSlots::take() {
  if (!limited_) co_return Held{};
  auto waiter = std::make_shared<Waiter>(co_await boost::asio::this_coro::executor);
  {
    std::lock_guard lock(mutex_);
    if (free_ > 0) {
      --free_;
      // A null waiter marks, after the lock is released, that a slot was taken.
      waiter.reset();
    } else {
      waiting_.push_back(waiter);
    }
  }
  if (!waiter) co_return Held{this};
  auto [ec] = co_await waiter->wake.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
  bool granted = false;
  {
    std::lock_guard lock(mutex_);
    granted = waiter->granted;
    // Still queued, so it must leave: otherwise give_back() would hand a slot to a coroutine that
    // is gone.
    if (!granted) std::erase(waiting_, waiter);
  }
  if (granted && !ec) co_return Held{this};
  if (granted) give_back();  // stopped as the slot came: it goes to the next in turn
  co_return tl::unexpected(ec ? ec : boost::asio::error::operation_aborted);
}

void ModelSlots::give_back() {
  std::shared_ptr<Waiter> next;
  {
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) {
      ++free_;
      return;
    }
    next = std::move(waiting_.front());
    waiting_.pop_front();
    // free_ stays as it is, since the slot changes hands: with one slot, it remains 0 and no
    // newcomer can slip in ahead.
    next->granted = true;
  }
  next->wake.try_send(boost::system::error_code{});
}

}  // namespace pipeline_job::task::chunk
