#pragma once
// Waiting on a group of operations (a parallel group, the `||` and `&&` of awaitables)
// on an executor of several threads. The group's launch still reads its operations, held
// in the waiting coroutine's frame, and writes the waiter's cancellation slot after it
// has started the last one; that one may end on another thread first and resume (and
// end) the waiter while the launch goes on. Awaited on a strand, the group's completion
// waits until its launch has returned.
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace async_sync {

// Awaits `wait` on a strand of the caller's executor. Operations bound to the caller's
// executor before (co_spawn(executor, ..., deferred)) still run there, side by side;
// those `wait` starts itself (the operands of `||` and `&&`) run on the strand. A
// cancellation of the caller reaches `wait`.
template <class T>
boost::asio::awaitable<T> on_strand(boost::asio::awaitable<T> wait) {
  auto executor = co_await boost::asio::this_coro::executor;
  co_return co_await boost::asio::co_spawn(boost::asio::make_strand(executor), std::move(wait),
                                           boost::asio::use_awaitable);
}

}  // namespace async_sync
