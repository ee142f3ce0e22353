#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "blocking/pool.hpp"
#include "tracing/tracing.hpp"
#include "velmora_lib/background.hpp"
#include "velmora_lib/command/model.hpp"
#include "velmora_lib/lifecycle_steps.hpp"
#include "velmora_lib/qdrant.hpp"
#include "velmora_lib/state.hpp"

namespace asio = boost::asio;

namespace velmora_lib {
namespace {

// Waits for the work already on the blocking pool (queries, a model download), but not
// for ever: past the bound the process ends without it.
void stop_blocking_pool(std::chrono::seconds limit) {
  TRACE_INFO("Velmora", "Stopping the blocking pool");
  auto stopped = std::make_shared<std::promise<void>>();
  auto done = stopped->get_future();
  std::thread([stopped] {
    blocking::shutdown();
    stopped->set_value();
  }).detach();
  if (done.wait_for(limit) == std::future_status::timeout)
    TRACE_WARN("Velmora", "blocking work still running after {} s; not waiting for it", limit.count());
}

}  // namespace

asio::awaitable<void> shutdown(shell::App app) {
  TRACE_INFO("Velmora", "Stopping services...");
  // Workers and the folder watcher write to the database: they stop before it does.
  if (auto work = app.try_state<background::BackgroundWork>()) co_await work->stop_all(std::chrono::seconds(5));
  if (auto state = app.try_state<state::AppState>()) {
    TRACE_INFO("Velmora", "Stop Dunmarsh backend");
    (void)co_await state->server_state.chat_manager.cancel_all_tasks();
  }
  stop_blocking_pool(std::chrono::seconds(10));
  if (auto state = app.try_state<state::AppState>()) {
    TRACE_INFO("Velmora", "Stopping embedded postgres");
    if (auto stopped = state->embedded_pg.stop(); !stopped)
      TRACE_ERROR("Velmora", "Stopping embedded postgres failed: {}", stopped.error());
  }
  TRACE_INFO("Velmora", "Stopping qdrant");
  co_await qdrant::QdrantConfig::stop(app);
  co_await command::model::stop_models_and_save(app);
  asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(200));
  co_await pause.async_wait(asio::use_awaitable);
  TRACE_INFO("Velmora", "Shutdown completed");
}

}  // namespace velmora_lib
