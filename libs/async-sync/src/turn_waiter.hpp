#pragma once
// A coroutine waiting its turn at a lock or a semaphore. The wake-up comes on the waiting
// coroutine's own executor through a one-slot channel, so a turn handed over before the
// waiter starts to wait is not lost; `granted` is set, under the owner's mutex, by whoever
// hands the turn over. A cancelled wait ends at once.
#include <memory>
#include <mutex>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace async_sync::detail {

struct TurnWaiter {
  explicit TurnWaiter(const boost::asio::any_io_executor& executor) : wake(executor, 1) {}
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> wake;
  bool granted = false;

  // After `granted` is set and the owner's mutex let go (the channel may run the
  // waiter's completion on the spot).
  void wake_up() { wake.try_send(boost::system::error_code{}); }
};

// Waits until `waiter` is handed its turn (no error) or its caller is cancelled
// (operation_aborted; `leave` then takes it out of the owner's queue under `mutex`). A wait cancelled
// just as its turn came hands the turn on with `pass_on`, outside the mutex.
template <class Leave, class PassOn>
boost::asio::awaitable<boost::system::error_code> await_turn(std::shared_ptr<TurnWaiter> waiter, std::mutex& mutex,
                                                             Leave leave, PassOn pass_on) {
  auto [ec] = co_await waiter->wake.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
  bool granted = false;
  {
    std::lock_guard lock(mutex);
    granted = waiter->granted;
    if (!granted) leave();
  }
  if (granted && !ec) co_return boost::system::error_code{};
  if (granted) pass_on();
  co_return boost::asio::error::operation_aborted;
}

}  // namespace async_sync::detail
