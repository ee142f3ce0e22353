// Stopping the background work at shutdown: every piece is told to stop at once, and a
// piece that does not stop costs the bound once while the others stop meanwhile.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "async_sync/cancellation_token.hpp"
#include "test_support/log_capture.hpp"
#include "velmora_lib/background.hpp"

namespace {

namespace asio = boost::asio;
using velmora_lib::background::BackgroundWork;

TEST(BackgroundWork, EveryPieceIsToldToStopAtOnceAndAStuckOneCostsTheBoundOnce) {
  BackgroundWork work;
  async_sync::CancellationToken never, last_stopped;
  std::vector<std::string> stopped;
  // Ends only once the piece registered after it has been told to stop: stopped one
  // after the other, it would wait out the bound.
  ASSERT_TRUE(work.add("waiting", [&]() -> asio::awaitable<void> {
    co_await last_stopped.cancelled();
    stopped.push_back("waiting");
  }));
  ASSERT_TRUE(work.add("stuck", [never]() { return never.cancelled(); }));
  ASSERT_TRUE(work.add("last", [&]() -> asio::awaitable<void> {
    stopped.push_back("last");
    last_stopped.cancel();
    co_return;
  }));
  test_support::LogCapture log;
  asio::io_context io;
  auto done = asio::co_spawn(io, work.stop_all(std::chrono::milliseconds(500)), asio::use_future);
  io.run();
  done.get();
  EXPECT_EQ(stopped, (std::vector<std::string>{"last", "waiting"}));
  EXPECT_EQ(log.count_prefix("stuck did not stop within 500 ms"), 1u);
  EXPECT_EQ(log.count_prefix("waiting did not stop"), 0u);
  EXPECT_FALSE(work.add("late", [] { return async_sync::CancellationToken().cancelled(); }));  // stopping
}

}  // namespace
