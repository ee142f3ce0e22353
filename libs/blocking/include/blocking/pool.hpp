#pragma once
// The process-wide pool for blocking work. Coroutines hand libpq, libcurl and parsing
// calls to it with `run` and resume on their own executor afterwards, so no runtime
// thread ever waits on a socket or the disk.
//
// The pool is bounded (kThreads named "blocking-N") and created on first use. The
// program calls `shutdown` in its shutdown order, after everything that hands work to
// the pool has stopped; work handed over after that fails with `std::runtime_error`.
#include <atomic>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace blocking {

inline constexpr std::size_t kThreads = 32;

using Executor = boost::asio::io_context::executor_type;

// The pool's executor. Throws std::runtime_error once `shutdown` has run.
Executor executor();

// Waits for the work already handed over, then stops the threads. Idempotent.
void shutdown();

// Whether `shutdown` has run.
bool is_shut_down();

namespace detail {

// Result or exception of one piece of work, carried back to the awaiting coroutine.
template <class R>
struct Outcome {
  std::optional<std::conditional_t<std::is_void_v<R>, char, R>> value;
  std::exception_ptr error;
  // Set once the pool thread holds nothing of the caller's any more.
  std::atomic<bool> released{false};
};

// The pool thread is done with the caller's executor only once the outcome is
// `released`: until then the result is not taken, so the caller's context cannot run out
// of work and be destroyed while a reference to it (a strand's reaches into the
// context's services) is still dropped on the pool thread. The window is a few
// instructions after the post, but the wake-up of the caller's thread may preempt the
// pool thread right there: the caller's side sleeps on the flag rather than posting
// itself again, which would keep the pool thread off its CPU for a whole time slice.
template <class Handler, class R>
struct Resume {
  Handler handler;
  std::shared_ptr<Outcome<R>> outcome;

  void operator()() {
    outcome->released.wait(false, std::memory_order_acquire);
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) slot.clear();
    std::move(handler)(std::move(outcome));
  }
};

template <class R, class Work>
boost::asio::awaitable<R> hand_over(Work work, std::shared_ptr<std::stop_source> stop) {
  // Taken here, in the coroutine body: a refusal thrown inside the initiation below
  // would escape into the awaiting executor's run loop instead of reaching the caller.
  Executor pool = executor();
  auto initiation = [&work, stop, pool](auto handler) mutable {
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected() && stop) {
      slot.assign([stop](boost::asio::cancellation_type) { stop->request_stop(); });
    }
    // Keeps the caller's context running while the work is away.
    std::optional home(boost::asio::make_work_guard(boost::asio::get_associated_executor(handler)));
    boost::asio::post(pool, [work = std::move(work), handler = std::move(handler), home = std::move(home)]() mutable {
      auto outcome = std::make_shared<Outcome<R>>();
      try {
        if constexpr (std::is_void_v<R>) {
          work();
          outcome->value.emplace('\0');
        } else {
          outcome->value.emplace(work());
        }
      } catch (...) {
        outcome->error = std::current_exception();
      }
      boost::asio::post(home->get_executor(), Resume<decltype(handler), R>{std::move(handler), outcome});
      home.reset();
      outcome->released.store(true, std::memory_order_release);
      outcome->released.notify_one();
    });
  };
  auto outcome =
      co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(std::shared_ptr<Outcome<R>>)>(
          std::move(initiation), boost::asio::use_awaitable);
  if (outcome->error) std::rethrow_exception(outcome->error);
  // An awaiting coroutine cancelled while the work ran goes no further: the statement
  // after the call would otherwise run, and with it the next step of a stopped task.
  auto state = co_await boost::asio::this_coro::cancellation_state;
  if (state.cancelled() != boost::asio::cancellation_type::none)
    throw boost::system::system_error(boost::asio::error::operation_aborted);
  if constexpr (!std::is_void_v<R>) co_return std::move(*outcome->value);
}

}  // namespace detail

// Runs `work()` on the pool and resumes on the awaiting coroutine's executor with its
// result; an exception thrown by `work` is rethrown in the coroutine. A coroutine that
// was cancelled meanwhile gets `operation_aborted` instead of the result.
//
// `work` must be a named callable, and it is moved from: g++ 12 destroys a closure that
// is built inside a co_await expression twice, so
//   auto read = [db, id] { return find(db, id); };
//   auto row = co_await blocking::run(read);
// and never `co_await blocking::run([db, id] { ... })`. Taking an lvalue reference makes
// the unsafe form fail to compile.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run(F& work) {
  using R = std::invoke_result_t<F&>;
  return detail::hand_over<R>(std::move(work), nullptr);
}

// Like `run`, for work that can stop early: `work(token)` gets a stop token that fires
// when the awaiting operation is cancelled. The coroutine still resumes only after
// `work` has returned, so nothing it references is gone while it runs, and then gets
// `operation_aborted`.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&, std::stop_token>> run_stoppable(F& work) {
  using R = std::invoke_result_t<F&, std::stop_token>;
  auto stop = std::make_shared<std::stop_source>();
  return detail::hand_over<R>([work = std::move(work), stop]() mutable { return work(stop->get_token()); }, stop);
}

}  // namespace blocking
