#include "blocking/pool.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <pthread.h>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "callers.hpp"
#include "test_support/wait.hpp"

namespace asio = boost::asio;

namespace {

std::string thread_name() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

using blocking_test::run_on;

}  // namespace

TEST(BlockingPool, RunsOnNamedPoolThreadAndResumesOnCallersExecutor) {
  asio::io_context io;
  auto caller = std::this_thread::get_id();
  auto [worker_name, resumed_on_caller] = run_on(io, [&]() -> asio::awaitable<std::pair<std::string, bool>> {
    auto work = [] { return thread_name(); };
    auto name = co_await blocking::run(work);
    co_return std::pair{name, std::this_thread::get_id() == caller};
  }());
  EXPECT_EQ(worker_name.rfind("blocking-", 0), 0u) << worker_name;
  EXPECT_TRUE(resumed_on_caller);
}

TEST(BlockingPool, VoidWorkAndExceptionsReachTheCoroutine) {
  asio::io_context io;
  std::atomic<int> ran = 0;
  run_on(io, [&]() -> asio::awaitable<void> {
    auto work = [&] { ++ran; };
    co_await blocking::run(work);
  }());
  EXPECT_EQ(ran, 1);
  auto text = run_on(io, []() -> asio::awaitable<std::string> {
    try {
      auto work = []() -> int { throw std::runtime_error("disk gone"); };
      co_await blocking::run(work);
    } catch (const std::runtime_error& e) {
      co_return std::string(e.what());
    }
    co_return std::string("no exception");
  }());
  EXPECT_EQ(text, "disk gone");
}

// The work is told to stop and returns; the cancelled caller then goes no further than
// the await, whatever the work returned.
TEST(BlockingPool, CancellingTheAwaitStopsStoppableWorkAndEndsTheCaller) {
  std::atomic<bool> started = false, returned = false;
  auto work = [&](std::stop_token token) {
    started = true;
    // Blocks until the await is cancelled, as a stoppable read would.
    std::mutex mutex;
    std::condition_variable_any stopped;
    std::unique_lock lock(mutex);
    stopped.wait(lock, token, [] { return false; });
    returned = true;
    return std::string("stopped");
  };
  std::atomic<bool> next_step = false;
  auto caller = [&]() -> asio::awaitable<std::string> {
    auto text = co_await blocking::run_stoppable(work);
    next_step = true;
    co_return text;
  };
  blocking_test::expect_cancelled_once_started(caller(), started);
  EXPECT_TRUE(returned);
  EXPECT_FALSE(next_step);
}

TEST(BlockingPool, ManyConcurrentCallsAllComplete) {
  asio::io_context io;
  std::atomic<int> done = 0;
  for (int i = 0; i < 500; ++i) {
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          auto work = [] { return 1; };
          int v = co_await blocking::run(work);
          done += v;
        },
        asio::detached);
  }
  io.run();
  EXPECT_EQ(done, 500);
}

// A caller whose io context is destroyed as soon as its run returns: the pool thread
// must hold nothing of the caller's executor (a strand's last reference reaches into
// the context's strand service) once the result can be taken.
TEST(BlockingPool, ACallersContextDestroyedRightAfterItsRunIsNotTouchedAgain) {
  auto step = []() -> asio::awaitable<void> {
    auto work = [] { return 1; };
    co_await blocking::run(work);
  };
  blocking_test::await_on_short_lived_strands(step);
}

// Runs last in this binary: nothing may use the pool afterwards.
TEST(BlockingPoolZShutdown, WaitsForQueuedWorkThenRefusesNewWork) {
  std::atomic<bool> finished = false;
  // The work ends only once shutdown is under way, so shutdown has to wait for it.
  asio::post(blocking::executor(), [&] {
    if (test_support::wait_until([] { return blocking::is_shut_down(); }, std::chrono::seconds(10),
                                 std::chrono::milliseconds(1)))
      finished = true;
  });
  blocking::shutdown();
  EXPECT_TRUE(finished);
  EXPECT_TRUE(blocking::is_shut_down());
  EXPECT_THROW(blocking::executor(), std::runtime_error);
  // A coroutine that hands work over afterwards gets the error; the process lives on.
  asio::io_context io;
  auto late = [] { return 1; };
  auto refused = asio::co_spawn(io, blocking::run(late), asio::use_future);
  EXPECT_NO_THROW(io.run());
  EXPECT_THROW(refused.get(), std::runtime_error);
  blocking::shutdown();  // idempotent
}
