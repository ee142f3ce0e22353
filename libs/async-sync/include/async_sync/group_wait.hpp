#pragma once
// Waiting on a group of operations (a parallel group, the `||` and `&&` of awaitables)
// on an executor of several threads. The group's launch still reads its operations, held
// in the waiting coroutine's frame, and writes the waiter's cancellation slot after it
// has started the last one; that one may end on another thread first and resume (and
// end) the waiter while the launch goes on. Awaited on a strand, the group's completion
// waits until its launch has returned. A part that ends inside its own launch (one that
// only dispatches onto an idle executor) still resumes the waiter there: such parts
// begin with a `post`.
#include <exception>
#include <memory>
#include <utility>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace async_sync {

namespace detail {

template <class T>
struct SpawnSignature {
  using type = void(std::exception_ptr, T);
};
template <>
struct SpawnSignature<void> {
  using type = void(std::exception_ptr);
};

}  // namespace detail

// Awaits `wait` on a strand of the caller's executor. Operations bound to the caller's
// executor before (co_spawn(executor, ..., deferred)) still run there, side by side;
// those `wait` starts itself (the operands of `||` and `&&`) run on the strand. A
// cancellation of the caller reaches `wait` on the strand, through a signal that lives
// as long as the cancellation queued there: the caller's own slot, which the spawn would
// otherwise hand a pointer into, is cleared as soon as `wait` ends, before a cancellation
// that came at the same moment has run.
template <class T>
boost::asio::awaitable<T> on_strand(boost::asio::awaitable<T> wait) {
  auto strand = boost::asio::make_strand(co_await boost::asio::this_coro::executor);
  auto launch = [strand, wait = std::move(wait)](auto handler) mutable {
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    if (!slot.is_connected()) {
      boost::asio::co_spawn(strand, std::move(wait), std::move(handler));
      return;
    }
    // Emitted on the strand, where the spawn's own forwarding runs at once.
    auto signal = std::make_shared<boost::asio::cancellation_signal>();
    slot.assign([strand, signal](boost::asio::cancellation_type type) {
      boost::asio::post(strand, [signal, type] { signal->emit(type); });
    });
    boost::asio::co_spawn(strand, std::move(wait),
                          boost::asio::bind_cancellation_slot(signal->slot(), std::move(handler)));
  };
  using Signature = typename detail::SpawnSignature<T>::type;
  co_return co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), Signature>(
      std::move(launch), boost::asio::use_awaitable);
}

}  // namespace async_sync
