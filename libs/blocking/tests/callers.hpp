#pragma once
// Coroutine callers of the blocking pool's tests.
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/system/system_error.hpp>

#include "test_support/wait.hpp"

namespace blocking_test {

// Runs `task` on `io` to its end; `io` can run again afterwards.
template <class T>
T run_on(boost::asio::io_context& io, boost::asio::awaitable<T> task) {
  auto future = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  io.run();
  io.restart();
  return future.get();
}

// Runs `caller` on a thread of its own, cancels it once `started` holds, and checks that
// it ended with `operation_aborted`.
template <class T>
void expect_cancelled_once_started(boost::asio::awaitable<T> caller, const std::atomic<bool>& started) {
  namespace asio = boost::asio;
  asio::io_context io;
  asio::cancellation_signal cancel;
  auto future = asio::co_spawn(io, std::move(caller), asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
  std::thread runner([&] { io.run(); });
  EXPECT_TRUE(
      test_support::wait_until([&] { return started.load(); }, std::chrono::seconds(10), std::chrono::milliseconds(1)));
  asio::post(io, [&] { cancel.emit(asio::cancellation_type::terminal); });
  runner.join();
  try {
    future.get();
    ADD_FAILURE() << "the cancelled caller went on";
  } catch (const boost::system::system_error& e) {
    EXPECT_EQ(e.code(), asio::error::operation_aborted);
  }
}

// Awaits `step()` on a strand of a fresh io context, destroyed as soon as its run returns,
// 2,000 times: the thread that ended the work must hold nothing of the caller's executor
// (a strand's last reference reaches into the context's strand service) once the result
// can be taken.
template <class Step>
void await_on_short_lived_strands(Step step) {
  namespace asio = boost::asio;
  for (int round = 0; round < 2000; ++round) {
    auto io = std::make_unique<asio::io_context>();
    bool resumed = false;
    asio::co_spawn(
        asio::make_strand(*io),
        [&]() -> asio::awaitable<void> {
          co_await step();
          resumed = true;
        },
        asio::detached);
    io->run();
    io.reset();
    ASSERT_TRUE(resumed) << "round " << round;
  }
}

}  // namespace blocking_test
