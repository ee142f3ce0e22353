#pragma once
// Waiting on a condition inside a coroutine: polls it on a timer until it holds or the
// deadline passes, without blocking the thread the coroutine runs on.
#include <chrono>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace test_support {

// True as soon as `condition()` holds; false if it still does not hold at the deadline.
template <class Condition>
boost::asio::awaitable<bool> co_wait_until(Condition condition, std::chrono::milliseconds deadline,
                                           std::chrono::milliseconds poll = std::chrono::milliseconds(1)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (;;) {
    if (condition()) co_return true;
    if (std::chrono::steady_clock::now() >= end) co_return false;
    timer.expires_after(poll);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

}  // namespace test_support
