#pragma once
// Runs real monitors until a condition holds, then stops them.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "pipeline_job/monitor.hpp"

namespace pipeline_job_test {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using pipeline_job::Monitor;

inline asio::awaitable<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

// Runs the monitors until `done` holds (checked every 20 ms, at most 120 s), then stops them.
inline asio::awaitable<bool> run_until(std::vector<Monitor> monitors, std::function<bool()> done) {
  auto ex = co_await asio::this_coro::executor;
  auto ended = std::make_shared<std::atomic<int>>(0);
  for (auto& m : monitors)
    asio::co_spawn(ex, m.run(), [ended](std::exception_ptr, tl::expected<void, std::string> r) {
      EXPECT_TRUE(r) << r.error();
      ++*ended;
    });
  // A condition that throws still stops the monitors: left running, they would keep the
  // runtime (and the test) from ever ending.
  bool reached = false;
  std::exception_ptr failed;
  try {
    for (int i = 0; i < 6000 && !(reached = done()); ++i) co_await pause(20ms);
  } catch (...) {
    failed = std::current_exception();
  }
  for (auto& m : monitors) co_await m.stop();
  // A monitor that never ends its run after a stop is a fault of its own; it is said, not
  // waited for until the test's time-out.
  const auto patience = std::chrono::steady_clock::now() + 120s;
  while (*ended < static_cast<int>(monitors.size())) {
    if (std::chrono::steady_clock::now() > patience) {
      std::fprintf(stderr, "a monitor did not end its run within 120 s of its stop\n");
      std::abort();
    }
    co_await pause(10ms);
  }
  if (failed) std::rethrow_exception(failed);
  co_return reached;
}

}  // namespace pipeline_job_test
