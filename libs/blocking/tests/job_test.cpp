#include "blocking/job.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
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

using namespace std::chrono_literals;

using blocking_test::run_on;

// Holds every pool thread until released, so work handed over meanwhile stays queued.
class BusyPool {
 public:
  BusyPool() {
    for (std::size_t i = 0; i < blocking::kThreads; ++i)
      asio::post(blocking::executor(), [this] {
        ++held_;
        {
          std::unique_lock lock(mutex_);
          released_cv_.wait(lock, [&] { return released_; });
        }
        --held_;  // the thread's last touch of this object
      });
    EXPECT_TRUE(test_support::wait_until([&] { return held_.load() == blocking::kThreads; }, 10s, 1ms));
  }
  // The held threads wake after the release and still read the flag under the mutex:
  // the object lives until each has let go of it.
  ~BusyPool() {
    release();
    while (held_.load() != 0) std::this_thread::yield();
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    released_cv_.notify_all();
  }

 private:
  std::atomic<std::size_t> held_{0};
  std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
};

// Blocks until its stop token fires, as a stoppable read would.
std::string wait_for_stop(std::stop_token token, std::atomic<bool>& started) {
  started = true;
  std::mutex mutex;
  std::condition_variable_any stopped;
  std::unique_lock lock(mutex);
  stopped.wait(lock, token, [] { return false; });
  return "stopped";
}

// Hands a job over and gives the pool a moment to finish it before it is taken.
template <class F>
blocking::Job<int> ended_job(F work) {
  std::atomic<bool> done = false;
  auto job = blocking::Job<int>::start([work, &done](std::stop_token) {
    struct Mark {
      std::atomic<bool>& done;
      ~Mark() { done = true; }
    } mark{done};
    return work();
  });
  EXPECT_TRUE(test_support::wait_until([&] { return done.load(); }, 10s, 1ms));
  return job;
}

}  // namespace

TEST(BlockingJob, ResultsAndErrorsReachAWaitingCoroutineAndAJoiner) {
  struct Case {
    const char* name;
    bool fails;
    bool ended_first;  // the work has ended before it is taken
    bool joined;       // taken by join, else by a coroutine's wait
  };
  for (const Case c : {Case{"waited while running", false, false, false}, Case{"waited when ended", false, true, false},
                       Case{"joined while running", false, false, true}, Case{"joined when ended", false, true, true},
                       Case{"failure waited", true, false, false}, Case{"failure joined", true, true, true}}) {
    SCOPED_TRACE(c.name);
    // A running work ends once the taker has begun to wait for it.
    auto go = std::make_shared<std::atomic<bool>>(c.ended_first);
    auto work = [fails = c.fails, go] {
      EXPECT_TRUE(test_support::wait_until([&] { return go->load(); }, 10s, 1ms));
      if (fails) throw std::runtime_error("the read failed");
      return 42;
    };
    auto job = c.ended_first ? ended_job(work) : blocking::Job<int>::start([work](std::stop_token) { return work(); });
    asio::io_context io;
    const auto caller = std::this_thread::get_id();
    auto take = [&]() -> int {
      *go = true;
      if (c.joined) return job.join();
      return run_on(io, [&]() -> asio::awaitable<int> {
        int v = co_await job.wait();
        EXPECT_EQ(std::this_thread::get_id(), caller) << "resumed on another thread";
        co_return v;
      }());
    };
    if (c.fails) {
      EXPECT_THROW(take(), std::runtime_error);
    } else {
      EXPECT_EQ(take(), 42);
    }
  }
}

// Pool work that joins another job must not wait on a queue it is itself holding up.
TEST(BlockingJob, AJoinRunsQueuedWorkOnTheJoiningThread) {
  BusyPool busy;
  auto job = blocking::Job<std::thread::id>::start([](std::stop_token) { return std::this_thread::get_id(); });
  EXPECT_EQ(job.join(), std::this_thread::get_id());
}

TEST(BlockingJob, ADroppedJobNeverBeginsOrIsStopped) {
  {
    BusyPool busy;
    std::atomic<int> ran = 0;
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    {
      auto job = blocking::Job<int>::start([&ran, held = std::move(held)](std::stop_token) { return ++ran; });
    }
    EXPECT_TRUE(watch.expired()) << "the work not begun was kept";
    EXPECT_EQ(ran, 0);
  }
  std::atomic<bool> started = false, stopped = false;
  {
    auto job = blocking::Job<int>::start([&](std::stop_token token) {
      wait_for_stop(token, started);
      stopped = true;
      return 0;
    });
    ASSERT_TRUE(test_support::wait_until([&] { return started.load(); }, 10s, 1ms));
  }
  EXPECT_TRUE(test_support::wait_until([&] { return stopped.load(); }, 10s, 1ms));
}

TEST(BlockingJob, CancellingTheWaitStopsTheWorkAndEndsTheCaller) {
  std::atomic<bool> started = false, next_step = false;
  auto caller = [&]() -> asio::awaitable<std::string> {
    auto job = blocking::Job<std::string>::start([&](std::stop_token token) { return wait_for_stop(token, started); });
    auto text = co_await job.wait();
    next_step = true;
    co_return text;
  };
  blocking_test::expect_cancelled_once_started(caller(), started);
  EXPECT_FALSE(next_step);
}

// As for `run`: whichever thread ends the work lets go of the caller's executor first.
TEST(BlockingJob, ACallersContextDestroyedRightAfterItsRunIsNotTouchedAgain) {
  auto step = []() -> asio::awaitable<void> {
    auto job = blocking::Job<int>::start([](std::stop_token) { return 1; });
    co_await job.wait();
  };
  blocking_test::await_on_short_lived_strands(step);
}
