#pragma once
// Concurrent parts of one search: a coroutine started now and awaited later (a search
// starts all its per-query or per-hit tasks before it waits for the first, then collects
// them in order), and a set of searches run side by side as parts of the caller's task.
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async_sync/group_wait.hpp"

namespace search::detail {

// How a task that yielded no result ended, for a log line.
inline std::string ended_text(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "the task ended without a result";
  }
}

// A task's result, or how it ended without one.
template <class T>
struct Settled {
  std::optional<T> value;
  std::string ended;  // when there is no value
};

// Runs the works side by side on the caller's executor and waits for every one: they are
// parts of the caller's task, so a caller that is cancelled cancels them all and goes on
// only once each has ended, leaving none running. The results in the works' order.
template <class T>
boost::asio::awaitable<std::vector<Settled<T>>> settle_all(std::vector<boost::asio::awaitable<T>> works) {
  std::vector<Settled<T>> out(works.size());
  if (works.empty()) co_return out;
  auto executor = co_await boost::asio::this_coro::executor;
  using Op = decltype(boost::asio::co_spawn(executor, std::move(works.front()), boost::asio::deferred));
  std::vector<Op> ops;
  ops.reserve(works.size());
  for (auto& work : works) ops.push_back(boost::asio::co_spawn(executor, std::move(work), boost::asio::deferred));
  // Named, not bound: g++ 12 mis-destroys a structured binding of a co_await result.
  auto done = co_await async_sync::on_strand(
      boost::asio::experimental::make_parallel_group(std::move(ops))
          .async_wait(boost::asio::experimental::wait_for_all(), boost::asio::use_awaitable));
  auto& errors = std::get<1>(done);
  auto& values = std::get<2>(done);
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (errors[i]) out[i].ended = ended_text(errors[i]);
    else out[i].value.emplace(std::move(values[i]));
  }
  co_return out;
}

template <class T>
class StartedTask {
 public:
  // Runs `work` on a strand of `runner`. The hand-over lives on the runner too: a task
  // left unawaited (its waiter gave up early) may end after the waiter's io context is
  // gone. A task dropped before it ended (its waiter was cancelled, or left at a first
  // failure) is cancelled, so none keeps running after its caller.
  template <class Runner>
  static StartedTask start(const Runner& runner, boost::asio::awaitable<T> work) {
    StartedTask t;
    t.state_ = std::make_shared<State>(runner);
    auto state = t.state_;
    boost::asio::co_spawn(state->strand, std::move(work),
                          boost::asio::bind_cancellation_slot(
                              state->cancel.slot(), [state](std::exception_ptr e, T value) {
                                {
                                  std::lock_guard lock(state->mu);
                                  state->ended = true;
                                  if (e) state->error = e;
                                  else state->value.emplace(std::move(value));
                                }
                                state->ready.try_send(boost::system::error_code{});
                              }));
    return t;
  }

  StartedTask() = default;
  StartedTask(StartedTask&&) noexcept = default;
  StartedTask& operator=(StartedTask&&) noexcept = default;
  StartedTask(const StartedTask&) = delete;
  StartedTask& operator=(const StartedTask&) = delete;
  ~StartedTask() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mu);
      if (state_->ended) return;
    }
    // On the task's strand: a cancellation signal is not safe across threads.
    boost::asio::post(state_->strand,
                      [state = state_] { state->cancel.emit(boost::asio::cancellation_type::terminal); });
  }

  // The task's result; its exception is rethrown. Call once.
  boost::asio::awaitable<T> wait() {
    auto state = state_;
    co_await state->ready.async_receive(boost::asio::use_awaitable);
    std::lock_guard lock(state->mu);
    if (state->error) std::rethrow_exception(state->error);
    co_return std::move(*state->value);
  }

 private:
  struct State {
    template <class Executor>
    explicit State(const Executor& ex) : strand(boost::asio::make_strand(ex)), ready(ex, 1) {}
    boost::asio::any_io_executor strand;
    boost::asio::cancellation_signal cancel;
    std::mutex mu;
    bool ended = false;
    std::optional<T> value;
    std::exception_ptr error;
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> ready;
  };
  std::shared_ptr<State> state_;
};

}  // namespace search::detail
