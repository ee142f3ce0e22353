// The semaphore: a bounded number of permits held at once, waiters served in turn as
// permits come back, a cancelled wait ending with an error and taking nothing.
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "async_sync/async_semaphore.hpp"

using async_sync::AsyncSemaphore;

namespace {

// Runs what is ready (an io_context that ran out of work needs a restart first).
void settle(boost::asio::io_context& io) {
  io.restart();
  io.poll();
}

// One take, driven by the test's io_context; `held` is set once the permit is given.
struct Taker {
  std::optional<AsyncSemaphore::Permit> held;
  std::optional<boost::system::error_code> failed;
  bool done() const { return held.has_value() || failed.has_value(); }
};

std::shared_ptr<Taker> start_take(boost::asio::io_context& io, AsyncSemaphore& semaphore,
                                  boost::asio::cancellation_signal* stop = nullptr) {
  auto taker = std::make_shared<Taker>();
  auto body = [](AsyncSemaphore& s, std::shared_ptr<Taker> t) -> boost::asio::awaitable<void> {
    auto permit = co_await s.acquire();
    if (permit)
      t->held.emplace(std::move(*permit));
    else
      t->failed = permit.error();
  };
  if (stop)
    boost::asio::co_spawn(io, body(semaphore, taker), boost::asio::bind_cancellation_slot(stop->slot(), boost::asio::detached));
  else
    boost::asio::co_spawn(io, body(semaphore, taker), boost::asio::detached);
  settle(io);
  return taker;
}

}  // namespace

TEST(AsyncSemaphore, AtMostThePermitsAreHeldAndWaitersGoInTurn) {
  for (std::size_t count : {1u, 2u, 4u}) {
    SCOPED_TRACE(count);
    boost::asio::io_context io;
    AsyncSemaphore semaphore(count);
    std::vector<std::shared_ptr<Taker>> holders;
    for (std::size_t i = 0; i < count; ++i) {
      holders.push_back(start_take(io, semaphore));
      EXPECT_TRUE(holders.back()->held);
    }
    auto first_waiter = start_take(io, semaphore);
    auto second_waiter = start_take(io, semaphore);
    EXPECT_FALSE(first_waiter->done());
    EXPECT_FALSE(second_waiter->done());

    holders.front()->held.reset();  // one permit back: the first waiter only
    settle(io);
    EXPECT_TRUE(first_waiter->held);
    EXPECT_FALSE(second_waiter->done());

    first_waiter->held.reset();
    settle(io);
    EXPECT_TRUE(second_waiter->held);
  }
}

TEST(AsyncSemaphore, ACancelledWaitFailsAndTakesNoPermit) {
  boost::asio::io_context io;
  AsyncSemaphore semaphore(1);
  auto holder = start_take(io, semaphore);
  ASSERT_TRUE(holder->held);
  boost::asio::cancellation_signal stop;
  auto stopped = start_take(io, semaphore, &stop);
  auto next = start_take(io, semaphore);
  ASSERT_FALSE(stopped->done());

  stop.emit(boost::asio::cancellation_type::terminal);
  settle(io);
  ASSERT_TRUE(stopped->failed);
  EXPECT_FALSE(stopped->held);
  EXPECT_FALSE(next->done());  // the held permit is still held

  holder->held.reset();
  settle(io);
  EXPECT_TRUE(next->held);
  // A moved permit is given back once, by its last owner.
  AsyncSemaphore::Permit moved = std::move(*next->held);
  next->held.reset();
  auto after = start_take(io, semaphore);
  EXPECT_FALSE(after->done());
  { AsyncSemaphore::Permit gone = std::move(moved); }
  settle(io);
  EXPECT_TRUE(after->held);
}

TEST(AsyncSemaphore, NoLimitNeverWaits) {
  boost::asio::io_context io;
  AsyncSemaphore semaphore(0);
  std::vector<std::shared_ptr<Taker>> takers;
  for (int i = 0; i < 100; ++i) {
    takers.push_back(start_take(io, semaphore));
    EXPECT_TRUE(takers.back()->held);
  }
}
