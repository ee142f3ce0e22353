#pragma once
// Runs a coroutine to its end on a private runtime of a few threads.
#include <future>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace pipeline_job_test {

template <class T>
T run_sync(boost::asio::awaitable<T> work, int threads = 4) {
  boost::asio::io_context io;
  auto done = boost::asio::co_spawn(io, std::move(work), boost::asio::use_future);
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) pool.emplace_back([&] { io.run(); });
  for (auto& t : pool) t.join();
  return done.get();
}

}  // namespace pipeline_job_test
