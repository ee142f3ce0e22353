// The chunk jobs' model slots: a bounded number held at once, waiters served in turn as
// slots come back, a stopped wait ending with an error and taking nothing.
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "task/chunk/model_slots.hpp"

using pipeline_job::task::chunk::ModelSlots;

namespace {

// Runs what is ready (an io_context that ran out of work needs a restart first).
void settle(boost::asio::io_context& io) {
  io.restart();
  io.poll();
}

// One take, driven by the test's io_context; `held` is set once the slot is given.
struct Taker {
  std::optional<ModelSlots::Held> held;
  std::optional<boost::system::error_code> failed;
  bool done() const { return held.has_value() || failed.has_value(); }
};

std::shared_ptr<Taker> start_take(boost::asio::io_context& io, ModelSlots& slots,
                                  boost::asio::cancellation_signal* stop = nullptr) {
  auto taker = std::make_shared<Taker>();
  auto body = [](ModelSlots& s, std::shared_ptr<Taker> t) -> boost::asio::awaitable<void> {
    auto slot = co_await s.take();
    if (slot)
      t->held.emplace(std::move(*slot));
    else
      t->failed = slot.error();
  };
  if (stop)
    boost::asio::co_spawn(io, body(slots, taker), boost::asio::bind_cancellation_slot(stop->slot(), boost::asio::detached));
  else
    boost::asio::co_spawn(io, body(slots, taker), boost::asio::detached);
  settle(io);
  return taker;
}

}  // namespace

TEST(ModelSlots, AtMostTheSlotsAreHeldAndWaitersGoInTurn) {
  for (std::size_t count : {1u, 2u, 4u}) {
    SCOPED_TRACE(count);
    boost::asio::io_context io;
    ModelSlots slots(count);
    std::vector<std::shared_ptr<Taker>> holders;
    for (std::size_t i = 0; i < count; ++i) {
      holders.push_back(start_take(io, slots));
      EXPECT_TRUE(holders.back()->held);
    }
    auto first_waiter = start_take(io, slots);
    auto second_waiter = start_take(io, slots);
    EXPECT_FALSE(first_waiter->done());
    EXPECT_FALSE(second_waiter->done());

    holders.front()->held.reset();  // one slot back: the first waiter only
    settle(io);
    EXPECT_TRUE(first_waiter->held);
    EXPECT_FALSE(second_waiter->done());

    first_waiter->held.reset();
    settle(io);
    EXPECT_TRUE(second_waiter->held);
  }
}

TEST(ModelSlots, AStoppedWaitFailsAndTakesNoSlot) {
  boost::asio::io_context io;
  ModelSlots slots(1);
  auto holder = start_take(io, slots);
  ASSERT_TRUE(holder->held);
  boost::asio::cancellation_signal stop;
  auto stopped = start_take(io, slots, &stop);
  auto next = start_take(io, slots);
  ASSERT_FALSE(stopped->done());

  stop.emit(boost::asio::cancellation_type::terminal);
  settle(io);
  ASSERT_TRUE(stopped->failed);
  EXPECT_FALSE(stopped->held);
  EXPECT_FALSE(next->done());  // the held slot is still held

  holder->held.reset();
  settle(io);
  EXPECT_TRUE(next->held);
  // A moved slot is given back once, by its last owner.
  ModelSlots::Held moved = std::move(*next->held);
  next->held.reset();
  auto after = start_take(io, slots);
  EXPECT_FALSE(after->done());
  { ModelSlots::Held gone = std::move(moved); }
  settle(io);
  EXPECT_TRUE(after->held);
}

TEST(ModelSlots, NoLimitNeverWaits) {
  boost::asio::io_context io;
  ModelSlots slots(0);
  std::vector<std::shared_ptr<Taker>> takers;
  for (int i = 0; i < 100; ++i) {
    takers.push_back(start_take(io, slots));
    EXPECT_TRUE(takers.back()->held);
  }
}
