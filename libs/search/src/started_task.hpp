#pragma once
// A coroutine started now and awaited later: lets a search start all its per-query (or
// per-hit) tasks before it waits for the first, then collect them in order.
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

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

template <class T>
class StartedTask {
 public:
  // Runs `work` on `runner`. The hand-over lives on the runner too: a task left unawaited
  // (its waiter gave up early) may end after the waiter's io context is gone.
  template <class Runner>
  static StartedTask start(const Runner& runner, boost::asio::awaitable<T> work) {
    StartedTask t;
    t.state_ = std::make_shared<State>(runner);
    boost::asio::co_spawn(runner, std::move(work), [state = t.state_](std::exception_ptr e, T value) {
      {
        std::lock_guard lock(state->mu);
        if (e) state->error = e;
        else state->value.emplace(std::move(value));
      }
      state->ready.try_send(boost::system::error_code{});
    });
    return t;
  }

  // The task's result, or how it ended without one. Call once.
  struct Settled {
    std::optional<T> value;
    std::string ended;  // when there is no value
  };
  boost::asio::awaitable<Settled> settle() {
    Settled out;
    std::exception_ptr error;
    try {
      out.value.emplace(co_await wait());
    } catch (...) {
      error = std::current_exception();
    }
    if (error) out.ended = ended_text(error);
    co_return out;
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
    explicit State(const Executor& ex) : ready(ex, 1) {}
    std::mutex mu;
    std::optional<T> value;
    std::exception_ptr error;
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> ready;
  };
  std::shared_ptr<State> state_;
};

}  // namespace search::detail
