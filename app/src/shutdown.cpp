#include <chrono>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "tracing/tracing.hpp"
#include "velmora_lib/background.hpp"
#include "velmora_lib/command/model.hpp"
#include "velmora_lib/lifecycle_steps.hpp"
#include "velmora_lib/qdrant.hpp"
#include "velmora_lib/shell/runtime.hpp"
#include "velmora_lib/state.hpp"

namespace asio = boost::asio;

namespace velmora_lib {

asio::awaitable<void> shutdown(shell::App app) {
  TRACE_INFO("Velmora", "Stopping services...");
  // Workers and the folder watcher write to the database: they stop before it does.
  if (auto work = app.try_state<background::BackgroundWork>()) co_await work->stop_all(std::chrono::seconds(5));
  if (auto state = app.try_state<state::AppState>()) {
    TRACE_INFO("Velmora", "Stop Dunmarsh backend");
    (void)co_await state->server_state.chat_manager.cancel_all_tasks();
    TRACE_INFO("Velmora", "Stopping embedded postgres");
    (void)co_await shell::run_blocking([&] { return state->embedded_pg.stop(); });
  }
  TRACE_INFO("Velmora", "Stopping qdrant");
  co_await qdrant::QdrantConfig::stop(app);
  co_await command::model::stop_models_and_save(app);
  asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(200));
  co_await pause.async_wait(asio::use_awaitable);
  TRACE_INFO("Velmora", "Shutdown completed");
}

}  // namespace velmora_lib
