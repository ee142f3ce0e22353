#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async_sync/group_wait.hpp"
#include "blocking/pool.hpp"
#include "tracing/tracing.hpp"
#include "utils/convert_to.hpp"
#include "velmora_lib/background.hpp"
#include "velmora_lib/command/model.hpp"
#include "velmora_lib/lifecycle.hpp"
#include "velmora_lib/lifecycle_steps.hpp"
#include "velmora_lib/qdrant.hpp"
#include "velmora_lib/state.hpp"

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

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

// How long the workers, the folder watcher and the chat turns get to stop, together.
constexpr std::chrono::seconds kStopBound{2};

asio::awaitable<void> stop_background(shell::App app) {
  if (auto work = app.try_state<background::BackgroundWork>()) co_await work->stop_all(kStopBound);
}

asio::awaitable<void> stop_chats(shell::App app) {
  auto state = app.try_state<state::AppState>();
  if (!state) co_return;
  TRACE_INFO("Velmora", "Stop Dunmarsh backend");
  asio::steady_timer timer(co_await asio::this_coro::executor, kStopBound);
  auto ended = co_await async_sync::on_strand(state->server_state.chat_manager.cancel_all_tasks() ||
                                             timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (ended.index() == 1) TRACE_WARN("Velmora", "chat turns did not stop within {} s", kStopBound.count());
}

}  // namespace

asio::awaitable<void> shutdown(shell::App app) {
  // From here on a child server that ends is not started again: the shutdown ends them
  // in its own order.
  lifecycle::ask_to_stop();
  TRACE_INFO("Velmora", "Stopping services...");
  // Workers and the folder watcher write to the database: they stop before it does.
  // They and the chat turns are told to stop side by side, under one bound.
  co_await async_sync::on_strand(stop_background(app) && stop_chats(app));
  // A conversion still running (an upload's) ends now, its converter and copies with it.
  auto stop_conversions = [] { ::utils::convert_to::LibreOffice::stop_all(kStopBound); };
  co_await blocking::run(stop_conversions);
  stop_blocking_pool(std::chrono::seconds(1));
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
