#include "velmora_lib/background.hpp"

#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async_sync/group_wait.hpp"
#include "tracing/tracing.hpp"

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

namespace velmora_lib::background {

bool BackgroundWork::add(std::string name, Stop stop) {
  std::lock_guard lock(mutex_);
  if (stopping_) return false;
  work_.emplace_back(std::move(name), std::move(stop));
  return true;
}

namespace {

// Begins with a post: a stop that ends at once (the folder watcher's dispatches onto its
// idle strand) would otherwise end inside the group's launch and resume the waiter there.
asio::awaitable<void> stop_one(BackgroundWork::Stop stop, std::shared_ptr<std::vector<char>> done, std::size_t i) {
  co_await asio::post(asio::use_awaitable);
  co_await stop();
  (*done)[i] = 1;
}

}  // namespace

asio::awaitable<void> BackgroundWork::stop_all(std::chrono::milliseconds limit) {
  std::vector<std::pair<std::string, Stop>> work;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    work.swap(work_);
  }
  if (work.empty()) co_return;
  auto executor = co_await asio::this_coro::executor;
  auto done = std::make_shared<std::vector<char>>(work.size(), 0);
  using Op = decltype(asio::co_spawn(executor, stop_one({}, done, 0), asio::deferred));
  std::vector<Op> stops;
  for (std::size_t i = 0; i < work.size(); ++i) {
    TRACE_INFO("velmora_lib::background", "stopping {}", work[i].first);
    stops.push_back(asio::co_spawn(executor, stop_one(work[i].second, done, i), asio::deferred));
  }
  auto all = [&]() -> asio::awaitable<void> {
    co_await asio::experimental::make_parallel_group(std::move(stops))
        .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  };
  asio::steady_timer timer(executor, limit);
  co_await async_sync::on_strand(all() || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  for (std::size_t i = 0; i < work.size(); ++i)
    if (!(*done)[i]) TRACE_WARN("velmora_lib::background", "{} did not stop within {} ms", work[i].first, limit.count());
}

}  // namespace velmora_lib::background
