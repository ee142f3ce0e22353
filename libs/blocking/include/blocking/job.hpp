#pragma once
// Work handed to the blocking pool now and taken later. A search starts its steps side by
// side and takes each result where it needs it:
// - a coroutine with `wait`, which resumes on its own executor, and at once without any
//   hand-over when the work has already ended;
// - other blocking work with `join`, which runs the work on the spot when no pool thread
//   has begun it yet, so pool work joining another never waits on a queue that it is
//   itself holding up.
// Dropping a job stops it; work not yet begun then never runs. The work must own what it
// uses: it may still be running after the job has been dropped.
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

#include "blocking/pool.hpp"

namespace blocking {

template <class R>
class Job {
 public:
  // Hands `work(stop_token)` to the pool. Throws std::runtime_error once the pool is shut
  // down.
  template <class F>
  static Job start(F work) {
    static_assert(std::is_invocable_r_v<R, F&, std::stop_token>);
    Job job;
    job.state_ = std::make_shared<State>(std::make_unique<Work<F>>(std::move(work)));
    boost::asio::post(executor(), [state = job.state_] { state->run_if_queued(); });
    return job;
  }

  Job() = default;
  Job(Job&&) noexcept = default;
  Job& operator=(Job&& other) noexcept {
    if (this != &other) {
      drop();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  ~Job() { drop(); }

  explicit operator bool() const { return state_ != nullptr; }

  // The result, on the awaiting coroutine's executor; the work's exception is rethrown. A
  // coroutine cancelled meanwhile stops the work, resumes once it has ended and gets
  // `operation_aborted`. Call once.
  boost::asio::awaitable<R> wait() {
    auto state = std::move(state_);
    if (!state->ended()) {
      auto initiation = [state](auto handler) {
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected())
          slot.assign([state](boost::asio::cancellation_type) { state->stop.request_stop(); });
        state->await(std::move(handler));
      };
      co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(std::move(initiation),
                                                                                          boost::asio::use_awaitable);
      auto cancelled = co_await boost::asio::this_coro::cancellation_state;
      if (cancelled.cancelled() != boost::asio::cancellation_type::none)
        throw boost::system::system_error(boost::asio::error::operation_aborted);
    }
    co_return state->take();
  }

  // The result, on this thread, which may block: the work runs here when no pool thread
  // has begun it, else this waits for its end. `stop` stops the work, which is still
  // waited for. The work's exception is rethrown. Call once.
  R join(std::stop_token stop = {}) {
    auto state = std::move(state_);
    if (!state->run_if_queued()) {
      std::stop_callback forward(stop, [&] { state->stop.request_stop(); });
      std::unique_lock lock(state->mutex);
      state->ended_cv.wait(lock, [&] { return state->phase == Phase::Ended; });
    }
    return state->take();
  }

 private:
  enum class Phase { Queued, Running, Ended };

  struct WorkBase {
    virtual ~WorkBase() = default;
    virtual R call(std::stop_token stop) = 0;
  };
  template <class F>
  struct Work final : WorkBase {
    explicit Work(F f) : f(std::move(f)) {}
    R call(std::stop_token stop) override { return f(stop); }
    F f;
  };

  // A coroutine's resumption, posted to its executor when the work ends.
  struct WaiterBase {
    virtual ~WaiterBase() = default;
    virtual void resume(std::shared_ptr<detail::Outcome<R>> outcome) = 0;
  };
  template <class Handler>
  struct Waiter final : WaiterBase {
    explicit Waiter(Handler h)
        : handler(std::move(h)), home(boost::asio::make_work_guard(boost::asio::get_associated_executor(handler))) {}
    // Lets go of the caller's executor before the coroutine can take the result (see
    // detail::Resume).
    void resume(std::shared_ptr<detail::Outcome<R>> outcome) override {
      auto deliver = [handler = std::move(handler)](std::shared_ptr<detail::Outcome<R>>) mutable {
        resume_now(std::move(handler));
      };
      std::optional guard(std::move(*home));
      home.reset();
      boost::asio::post(guard->get_executor(), detail::Resume<decltype(deliver), R>{std::move(deliver), outcome});
      guard.reset();
      outcome->released.store(true, std::memory_order_release);
      outcome->released.notify_one();
    }
    Handler handler;
    std::optional<boost::asio::executor_work_guard<boost::asio::associated_executor_t<Handler>>> home;
  };

  // The cancellation handler was for the wait, which is over.
  template <class Handler>
  static void resume_now(Handler handler) {
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) slot.clear();
    std::move(handler)();
  }

  struct State {
    explicit State(std::unique_ptr<WorkBase> w) : work(std::move(w)) {}

    std::mutex mutex;
    std::condition_variable ended_cv;
    Phase phase = Phase::Queued;
    std::unique_ptr<WorkBase> work;
    std::unique_ptr<WaiterBase> waiter;
    std::stop_source stop;
    std::shared_ptr<detail::Outcome<R>> outcome = std::make_shared<detail::Outcome<R>>();

    bool ended() {
      std::lock_guard lock(mutex);
      return phase == Phase::Ended;
    }

    // Runs the work unless another thread began it (or it was dropped); whether it ran here.
    bool run_if_queued() {
      {
        std::lock_guard lock(mutex);
        if (phase != Phase::Queued) return false;
        phase = Phase::Running;
      }
      try {
        if constexpr (std::is_void_v<R>) {
          work->call(stop.get_token());
          outcome->value.emplace('\0');
        } else {
          outcome->value.emplace(work->call(stop.get_token()));
        }
      } catch (...) {
        outcome->error = std::current_exception();
      }
      work.reset();  // what the work holds goes here, on the thread that ran it
      std::unique_ptr<WaiterBase> resume;
      {
        std::lock_guard lock(mutex);
        phase = Phase::Ended;
        resume = std::move(waiter);
      }
      ended_cv.notify_all();
      if (resume) resume->resume(outcome);
      return true;
    }

    template <class Handler>
    void await(Handler handler) {
      std::unique_lock lock(mutex);
      if (phase != Phase::Ended) {
        waiter = std::make_unique<Waiter<Handler>>(std::move(handler));
        return;
      }
      lock.unlock();
      // Ended between the caller's look and now: on the caller's own thread, nothing to let go of.
      auto home = boost::asio::get_associated_executor(handler);
      boost::asio::post(home, [handler = std::move(handler)]() mutable { resume_now(std::move(handler)); });
    }

    R take() {
      if (outcome->error) std::rethrow_exception(outcome->error);
      if constexpr (!std::is_void_v<R>) return std::move(*outcome->value);
    }

    void abandon() {
      stop.request_stop();
      std::unique_ptr<WorkBase> unbegun;
      {
        std::lock_guard lock(mutex);
        if (phase != Phase::Queued) return;
        phase = Phase::Ended;
        unbegun = std::move(work);
      }
    }
  };

  void drop() {
    if (state_) std::exchange(state_, nullptr)->abandon();
  }

  std::shared_ptr<State> state_;
};

}  // namespace blocking
