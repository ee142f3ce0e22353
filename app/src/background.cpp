#include "velmora_lib/background.hpp"

#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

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

asio::awaitable<void> BackgroundWork::stop_all(std::chrono::milliseconds limit) {
  std::vector<std::pair<std::string, Stop>> work;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    work.swap(work_);
  }
  for (auto& [name, stop] : work) {
    TRACE_INFO("velmora_lib::background", "stopping {}", name);
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto finished = co_await (stop() || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (finished.index() == 1)
      TRACE_WARN("velmora_lib::background", "{} did not stop within {} ms", name, limit.count());
  }
}

}  // namespace velmora_lib::background
