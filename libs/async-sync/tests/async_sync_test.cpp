// Cancellation tokens (hierarchy, waiting, abandoning the wait) and the hand-over from
// a blocking thread to a coroutine (bounded, drained after the producer ends, and a
// consumer that leaves stops the producer).
#include <atomic>
#include <chrono>
#include <deque>
#include <string>
#include <vector>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "async_sync/async_shared_mutex.hpp"
#include "async_sync/cancellation_token.hpp"
#include "async_sync/hand_off.hpp"
#include "test_support/co_wait.hpp"
#include "test_support/wait.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using async_sync::CancellationToken;
using async_sync::HandOff;

// `io.run()` returns only when no work is left, detached coroutines included. An exception that
// escapes `body` is kept by the completion handler and rethrown here, so the test fails.
void run(std::function<asio::awaitable<void>()> body) {
  asio::io_context io;
  std::exception_ptr failure;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { co_await body(); }, [&](std::exception_ptr e) { failure = e; });
  io.run();
  if (failure) std::rethrow_exception(failure);
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

TEST(CancellationToken, CancelsDownwardsOnly) {
  CancellationToken root;
  // A parent lists its children by weak pointer, so these tokens must stay held to be reached by
  // the cancel.
  auto child = root.child_token();
  auto grandchild = child.child_token();
  auto sibling = root.child_token();
  child.cancel();
  EXPECT_TRUE(child.is_cancelled());
  EXPECT_TRUE(grandchild.is_cancelled());
  EXPECT_FALSE(root.is_cancelled());
  EXPECT_FALSE(sibling.is_cancelled());
  // The walk skips `child`, already cancelled, and still marks `sibling`. It all happens inside
  // the call, so no io_context has to run.
  root.cancel();
  EXPECT_TRUE(sibling.is_cancelled());
  EXPECT_TRUE(root.child_token().is_cancelled());  // made after the cancel
  CancellationToken copy = root;
  EXPECT_TRUE(copy.same_as(root));
}

TEST(CancellationToken, AWaiterWakesOnCancelAndALosingWaitIsAbandoned) {
  using namespace asio::experimental::awaitable_operators;
  run([]() -> asio::awaitable<void> {
    CancellationToken token;
    auto canceller = [&]() -> asio::awaitable<void> {
      co_await sleep_for(5ms);
      token.cancel();
    };
    // `&&` returns when both sides have ended; the 5 ms give the wait time to register before
    // `cancel` completes it without an error.
    co_await (token.cancelled() && canceller());
    EXPECT_TRUE(token.is_cancelled());
    co_await token.cancelled();  // already cancelled: at once

    CancellationToken never;
    // The timer wins, and `||` returns only after the losing wait has ended too: its cancellation
    // slot takes the waiter out by id and completes it with operation_aborted. Index 1 is the
    // second operand.
    auto outcome = co_await (never.cancelled() || sleep_for(5ms));
    EXPECT_EQ(outcome.index(), 1u);
  });
}

// Pushes 0..count-1 from another thread, counting each push, then ends the queue.
std::thread produce(HandOff<int>& queue, int count, std::atomic<int>& pushed) {
  // The thread holds references to the queue and the counter, so the caller must join it before
  // either goes.
  return std::thread([&queue, count, &pushed] {
    for (int i = 0; i < count; ++i) {
      ASSERT_TRUE(queue.push(i));
      ++pushed;
    }
    queue.finish();
  });
}

TEST(AsyncSharedMutex, SharedHoldersOverlapAndAnExclusiveOneWaitsForThemAndHoldsItAlone) {
  run([]() -> asio::awaitable<void> {
    async_sync::AsyncSharedMutex lock;
    std::vector<std::string> log;
    CancellationToken release_readers, release_writer;
    auto executor = co_await asio::this_coro::executor;
    auto hold = [&](std::string name, bool exclusive, CancellationToken until) -> asio::awaitable<void> {
      auto held = [&](CancellationToken until) -> asio::awaitable<void> {
        log.push_back("in " + name);
        co_await until.cancelled();
        log.push_back("out " + name);
      };
      if (exclusive) {
        // The guard stays in this frame until `held` has logged "out", so whoever had to wait for
        // its release logs "in" later.
        auto guard = co_await lock.exclusive_lock();
        co_await held(until);
      } else {
        auto guard = co_await lock.shared_lock();
        co_await held(until);
      }
    };
    auto spawn = [&](std::string name, bool exclusive, CancellationToken until) {
      // `detached` discards an exception, so a hold that fails shows only as a missing log line,
      // which the timed waits below report.
      asio::co_spawn(executor, hold(name, exclusive, until), asio::detached);
    };
    spawn("r1", false, release_readers);
    spawn("r2", false, release_readers);
    EXPECT_TRUE(co_await test_support::co_wait_until([&] { return log.size() == 2; }, 5s));  // both at once
    spawn("w", true, release_writer);
    CancellationToken release_last;
    spawn("r3", false, release_last);  // arrives behind the waiting writer
    release_readers.cancel();
    // Five entries are in and out for both readers, then one "in". Had r3 overtaken the writer,
    // log[4] would not be "in w".
    EXPECT_TRUE(co_await test_support::co_wait_until([&] { return log.size() == 5; }, 5s));
    EXPECT_EQ(log[4], "in w");  // after both readers left, and before r3
    release_writer.cancel();
    EXPECT_TRUE(co_await test_support::co_wait_until([&] { return log.size() == 7; }, 5s));
    EXPECT_EQ(log[5], "out w");
    EXPECT_EQ(log[6], "in r3");
    release_last.cancel();
    // The eighth entry is "out r3". The detached coroutines use `lock`, `log` and `hold` by
    // reference, so the body must not end before they do.
    EXPECT_TRUE(co_await test_support::co_wait_until([&] { return log.size() == 8; }, 5s));
  });
}

TEST(HandOff, TheProducerWaitsForRoomAndTheConsumerDrainsAfterTheEnd) {
  auto queue = std::make_shared<HandOff<int>>(1);
  std::atomic<int> pushed{0};
  std::thread producer = produce(*queue, 5, pushed);
  std::vector<int> got;
  run([&]() -> asio::awaitable<void> {
    co_await sleep_for(20ms);
    EXPECT_LE(pushed.load(), 2);  // one queued, the next waiting for room
    for (;;) {
      auto item = co_await queue->pop();
      if (!item) break;
      got.push_back(*item);
    }
  });
  // Joined only after the drain: with room for one item, a join before `run` would wait on a
  // producer that itself waits for a pop.
  producer.join();
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(HandOff, PopAllTakesWhatHasQueuedInOrderWhileTheProducerWaitsForRoom) {
  auto queue = std::make_shared<HandOff<int>>(3);
  std::atomic<int> pushed{0};
  std::thread producer = produce(*queue, 10, pushed);
  std::vector<std::deque<int>> batches;
  run([&]() -> asio::awaitable<void> {
    // Three queued: the queue is full and the producer cannot add a fourth.
    EXPECT_TRUE(co_await test_support::co_wait_until([&] { return pushed.load() >= 3; }, 5s));
    for (;;) {
      auto batch = co_await queue->pop_all();
      // An empty batch means the end, so `pop_all` has to wait while the queue is merely empty;
      // otherwise `got` would come out short.
      if (batch.empty()) break;
      batches.push_back(std::move(batch));
    }
  });
  producer.join();
  ASSERT_FALSE(batches.empty());
  EXPECT_EQ(batches.front(), (std::deque<int>{0, 1, 2}));
  std::vector<int> got;
  for (const auto& b : batches) {
    // Later batches depend on how the threads interleave, for example {3} then {4, 5, 6}, so only
    // their size and the joined order are checked.
    EXPECT_LE(b.size(), 3u);
    got.insert(got.end(), b.begin(), b.end());
  }
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(HandOff, AConsumerThatLeavesStopsTheProducer) {
  auto queue = std::make_shared<HandOff<int>>(1);
  std::atomic<bool> refused{false};
  std::thread producer([&] {
    for (int i = 0; i < 100 && !refused; ++i)
      if (!queue->push(i)) refused = true;
  });
  run([&]() -> asio::awaitable<void> {
    auto first = co_await queue->pop();
    EXPECT_EQ(first, 0);
    // With 0 popped, at most 1 is queued and 2 waits for room. That push has to return false now,
    // or the join below would never return.
    queue->close();
    EXPECT_EQ(co_await queue->pop(), std::nullopt);
  });
  producer.join();
  EXPECT_TRUE(refused);
}

// A caller that stops waiting (here: a race it lost) ends the wait at once, and the
// queue still hands over afterwards.
TEST(HandOff, AWaitingPopEndsWhenItsCallerLeavesIt) {
  using namespace asio::experimental::awaitable_operators;
  HandOff<int> queue(1);
  std::atomic<bool> done{false}, forced{false};
  // Should a lost wait not end, the queue's end wakes it, so the test fails instead of hanging.
  std::thread watchdog([&] {
    if (test_support::wait_until([&] { return done.load(); }, 10s)) return;
    forced = true;
    queue.finish();
  });
  run([&]() -> asio::awaitable<void> {
    auto one = co_await (queue.pop() || sleep_for(5ms));
    EXPECT_EQ(one.index(), 1u);
    auto all = co_await (queue.pop_all() || sleep_for(5ms));
    EXPECT_EQ(all.index(), 1u);
    // This thread also does the popping, so the push must find room at once. A lost pop still
    // registered could take the 7 and leave the next line waiting.
    EXPECT_TRUE(queue.push(7));
    EXPECT_EQ(co_await queue.pop(), 7);
  });
  // Set once `run` has returned, so the watchdog covers the whole body; `forced` then tells
  // whether a wait ended only through `finish`.
  done = true;
  watchdog.join();
  EXPECT_FALSE(forced);
}

}  // namespace
