// The mutex and the shared/exclusive lock: waiters served in arrival order, and a wait
// whose caller is cancelled ending at once, taking no lock and holding no one back.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include "async_sync/async_mutex.hpp"
#include "async_sync/async_shared_mutex.hpp"

namespace {

namespace asio = boost::asio;
using async_sync::AsyncMutex;
using async_sync::AsyncSharedMutex;

void settle(asio::io_context& io) {
  io.restart();
  io.poll();
}

// One lock taken by a coroutine of the test's io_context and held until `let_go`.
struct Taker {
  std::optional<std::variant<AsyncMutex::Guard, AsyncSharedMutex::Guard>> held;
  std::optional<boost::system::error_code> failed;
  bool done() const { return held.has_value() || failed.has_value(); }
  void let_go() { held.reset(); }
};

using Take = std::function<asio::awaitable<std::variant<AsyncMutex::Guard, AsyncSharedMutex::Guard>>()>;

std::shared_ptr<Taker> start(asio::io_context& io, Take take, asio::cancellation_signal* stop = nullptr) {
  auto taker = std::make_shared<Taker>();
  auto body = [](Take take, std::shared_ptr<Taker> t) -> asio::awaitable<void> {
    try {
      t->held.emplace(co_await take());
    } catch (const boost::system::system_error& e) {
      t->failed = e.code();
    }
  };
  if (stop)
    asio::co_spawn(io, body(take, taker), asio::bind_cancellation_slot(stop->slot(), asio::detached));
  else
    asio::co_spawn(io, body(take, taker), asio::detached);
  settle(io);
  return taker;
}

Take whole(AsyncMutex& m) {
  return [&m]() -> asio::awaitable<std::variant<AsyncMutex::Guard, AsyncSharedMutex::Guard>> {
    co_return co_await m.scoped_lock();
  };
}
Take shared(AsyncSharedMutex& m) {
  return [&m]() -> asio::awaitable<std::variant<AsyncMutex::Guard, AsyncSharedMutex::Guard>> {
    co_return co_await m.shared_lock();
  };
}
Take exclusive(AsyncSharedMutex& m) {
  return [&m]() -> asio::awaitable<std::variant<AsyncMutex::Guard, AsyncSharedMutex::Guard>> {
    co_return co_await m.exclusive_lock();
  };
}

}  // namespace

// For each lock: a holder, a waiter that is cancelled, one behind it. The cancelled wait
// fails at once with operation_aborted; the one behind gets the lock when the holder lets go.
TEST(AsyncLocks, ACancelledWaitEndsAtOnceAndTheNextInLineGetsTheLock) {
  AsyncMutex mutex;
  AsyncSharedMutex shared_mutex;
  struct Case {
    std::string name;
    Take hold, cancelled, next;
  };
  const Case cases[] = {
      {"mutex", whole(mutex), whole(mutex), whole(mutex)},
      {"exclusive behind exclusive", exclusive(shared_mutex), exclusive(shared_mutex), exclusive(shared_mutex)},
      {"shared behind exclusive", exclusive(shared_mutex), shared(shared_mutex), shared(shared_mutex)},
      {"exclusive behind shared", shared(shared_mutex), exclusive(shared_mutex), exclusive(shared_mutex)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    auto holder = start(io, c.hold);
    ASSERT_TRUE(holder->held);
    asio::cancellation_signal stop;
    auto stopped = start(io, c.cancelled, &stop);
    auto next = start(io, c.next);
    ASSERT_FALSE(stopped->done());
    ASSERT_FALSE(next->done());

    stop.emit(asio::cancellation_type::terminal);
    settle(io);
    ASSERT_TRUE(stopped->failed);
    EXPECT_EQ(*stopped->failed, asio::error::operation_aborted);
    EXPECT_FALSE(next->done());  // the holder still holds it

    holder->let_go();
    settle(io);
    EXPECT_TRUE(next->held);
    next->let_go();
    settle(io);
  }
}

// An exclusive waiter holds back the shared requests that come after it; when it is
// cancelled they join the shared holder at once instead of waiting for it to let go.
TEST(AsyncLocks, SharedRequestsHeldBackByACancelledExclusiveWaiterGetInAtOnce) {
  asio::io_context io;
  AsyncSharedMutex lock;
  auto reader = start(io, shared(lock));
  ASSERT_TRUE(reader->held);
  asio::cancellation_signal stop;
  auto writer = start(io, exclusive(lock), &stop);
  auto late_reader = start(io, shared(lock));
  ASSERT_FALSE(late_reader->done());

  stop.emit(asio::cancellation_type::terminal);
  settle(io);
  EXPECT_TRUE(writer->failed);
  EXPECT_TRUE(late_reader->held);
  EXPECT_TRUE(reader->held);
  reader->let_go();
  late_reader->let_go();
  auto after = start(io, exclusive(lock));  // nothing left held
  EXPECT_TRUE(after->held);
}
