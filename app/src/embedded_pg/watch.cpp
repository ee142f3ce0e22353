/*
 * Looks every two seconds whether the embedded server still runs and starts it again when it is
 * gone. Each restart waits for the pause the budget gives, and health shows postgres as down from
 * the discovery until a restart holds. The coroutine ends when a shutdown begins or the budget is
 * used up.
 */
#include "velmora_lib/embedded_pg/watch.hpp"

#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "blocking/pool.hpp"
#include "tracing/tracing.hpp"

namespace asio = boost::asio;

namespace velmora_lib::embedded_pg {
namespace {
constexpr const char* kTarget = "velmora_lib::embedded_pg";
constexpr auto kLookEvery = std::chrono::seconds(2);

asio::awaitable<void> pause(std::chrono::milliseconds length) {
  asio::steady_timer timer(co_await asio::this_coro::executor, length);
  // The error is taken as a value, so a cancelled timer ends the pause early instead of throwing.
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}
}  // namespace

asio::awaitable<void> watch(EmbeddedPg pg, std::shared_ptr<server::ServiceHealth> health, RestartPolicy policy) {
  // Lives as long as the watch, so restarts after separate failures count against the same window.
  RestartBudget budget(policy);
  auto alive = [&] { return pg.running(); };
  auto start = [&] { return pg.start_server(); };
  for (;;) {
    co_await pause(kLookEvery);
    // The shutdown stops the pool shortly before the server.
    if (pg.stopping() || blocking::is_shut_down()) co_return;
    // The check runs on the blocking pool, so that it does not hold up the executor.
    if (co_await blocking::run(alive)) continue;
    // The server may have been stopped on purpose while the check ran.
    if (pg.stopping()) co_return;
    TRACE_ERROR(kTarget, "postgres abnormal termination: the server on {} is gone", pg.settings().data_dir.string());
    health->set_down("postgres", true);
    for (;;) {
      auto next = budget.next(std::chrono::steady_clock::now());
      if (!next) {
        TRACE_ERROR(kTarget, "postgres is down: restarted {} times within {} s, not starting it again",
                    policy.max_restarts, policy.window.count());
        // Health keeps showing postgres as down, since nothing will start it again.
        co_return;
      }
      co_await pause(*next);
      if (pg.stopping() || blocking::is_shut_down()) co_return;
      auto started = co_await blocking::run(start);
      // A start can succeed and the server still end right away; that counts as a failed try and
      // asks the budget again.
      if (started && pg.running()) break;
      TRACE_ERROR(kTarget, "failed to restart postgres, {}", started ? std::string("it ended again") : started.error());
    }
    TRACE_INFO(kTarget, "postgres restarted");
    health->set_down("postgres", false);
  }
}

}  // namespace velmora_lib::embedded_pg
