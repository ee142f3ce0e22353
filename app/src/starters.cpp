// The background work the program starts after its set-up: the job workers and the
// watcher of synced folders, each stopped before the database.
#include "velmora_lib/starters.hpp"

#include <boost/asio/this_coro.hpp>

#include "ardo_doc/lexavo.hpp"
#include "conf/config.hpp"
#include "lexavo/lexavo.hpp"
#include "local_sync/folder_sync.hpp"
#include "pipeline_job/monitor.hpp"
#include "pipeline_job/task/chunk/document.hpp"
#include "pipeline_job/task/chunk/text.hpp"
#include "pipeline_job/task/parse_document.hpp"
#include "pipeline_job/task/sync_folder/sync_folder.hpp"
#include "tracing/tracing.hpp"
#include "velmora_lib/background.hpp"
#include "velmora_lib/command/model.hpp"
#include "velmora_lib/shell/runtime.hpp"

namespace velmora_lib {

namespace {

background::BackgroundWork::Stop stopper(pipeline_job::Monitor monitor) {
  return [monitor]() mutable { return monitor.stop(); };
}

boost::asio::awaitable<void> run_pipeline_job(shell::App app) {
  constexpr const char* kTarget = "velmora_lib::pipeline";
  TRACE_INFO(kTarget, "start init apalis config");
  auto config = conf::config();
  if (auto models = ardo_doc::lexavo::init_lexavo_models(); !models) TRACE_ERROR(kTarget, "{}", models.error());
  auto conn = co_await pipeline_job::init_apalis_inner(config->redis_addr, config->apalis_url);
  if (!conn) {
    TRACE_ERROR(kTarget, "{}", conn.error());
    co_return;
  }
  TRACE_INFO(kTarget, "start init apalis monitor");
  pipeline_job::Handlers handlers;
  handlers.parse_doc = pipeline_job::task::parse_document::handler(lexavo::engine());
  handlers.chunk_doc = pipeline_job::task::chunk::document::handler();
  handlers.sync_folder = pipeline_job::task::sync_folder::sync_folder;
  handlers.chunk_text = pipeline_job::task::chunk::text::handler();
  auto monitor = pipeline_job::Monitor::from(*conn, std::move(handlers));
  // The workers write to the database: they stop before it does.
  if (auto work = app.try_state<background::BackgroundWork>(); work && !work->add("job pipeline", stopper(monitor))) {
    TRACE_INFO(kTarget, "the program is stopping; the job pipeline is not started");
    co_return;
  }
  if (auto ran = co_await monitor.run(); !ran) TRACE_ERROR(kTarget, "pipeline-job run error {}", ran.error());
}

boost::asio::awaitable<void> run_local_sync(shell::App app) {
  constexpr const char* kTarget = "velmora_lib::localsync";
  auto config = conf::config();
  auto conn = co_await pipeline_job::init_apalis_inner(config->redis_addr, config->apalis_url);
  if (!conn) {
    TRACE_ERROR(kTarget, "{}", conn.error());
    co_return;
  }
  auto started = local_sync::LocalSync::start(co_await boost::asio::this_coro::executor, *conn);
  if (!started) {
    TRACE_ERROR(kTarget, "{}", started.error());
    co_return;
  }
  std::shared_ptr<local_sync::LocalSync> sync = *started;
  // The watcher queues jobs and deletes rows: it stops before the database does.
  background::BackgroundWork::Stop stop = [sync] { return sync->stop(); };
  if (auto work = app.try_state<background::BackgroundWork>(); work && !work->add("local folder sync", stop)) {
    TRACE_INFO(kTarget, "the program is stopping; folders are not watched");
    co_await sync->stop();
  }
}

}  // namespace

void pipeline::start_pipeline_job(const shell::App& app) {
  shell::Runtime::get().spawn(run_pipeline_job(app), "job pipeline");
}

void localsync::start_local_sync(const shell::App& app) {
  shell::Runtime::get().spawn(run_local_sync(app), "local folder sync");
}

void command::model::init_ardomodel(shell::App app) {
  shell::Runtime::get().spawn(init_ardomodel_task(std::move(app)), "model start-up");
}

}  // namespace velmora_lib
