// The background work the program starts after its set-up: the job workers, the
// watcher of synced folders and the owner correction of points, each stopped before the
// database.
#include "velmora_lib/starters.hpp"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "blocking/pool.hpp"

#include "ardo_doc/lexavo.hpp"
#include "conf/config.hpp"
#include "lexavo/lexavo.hpp"
#include "local_sync/folder_sync.hpp"
#include "local_sync/service_link.hpp"
#include "pipeline_job/monitor.hpp"
#include "pipeline_job/task/chunk/document.hpp"
#include "pipeline_job/task/chunk/point_owners.hpp"
#include "pipeline_job/task/chunk/text.hpp"
#include "pipeline_job/task/orphan_documents.hpp"
#include "pipeline_job/task/parse_document.hpp"
#include "pipeline_job/task/sync_folder/sync_folder.hpp"
#include "seaorm_db/connection.hpp"
#include "tracing/tracing.hpp"
#include "velmora_lib/background.hpp"
#include "velmora_lib/command/model.hpp"
#include "velmora_lib/lifecycle.hpp"
#include "velmora_lib/shell/runtime.hpp"
#include "velmora_lib/state.hpp"
#include "vector_db/qdrant.hpp"
#include "velmora_utils/path.hpp"

namespace velmora_lib {

namespace {

background::BackgroundWork::Stop stopper(pipeline_job::Monitor monitor) {
  return [monitor]() mutable { return monitor.stop(); };
}

// Waits until the vector server answers, asking once a second: true once it does, false
// when `stopping` holds first or `limit` asks went unanswered (none: no bound).
// `unanswered` is called once when the first ask goes unanswered. The ask needs the
// program's key: a health check answers without one, so another program's server that
// took the address while this one's was still starting would pass for it.
boost::asio::awaitable<bool> vector_server_answers(std::function<bool()> stopping, std::optional<int> limit,
                                                   std::function<void()> unanswered = {}) {
  auto answers = [] {
    auto client = vector_db::qdrant_instance();
    return client && (*client)->list_collections(lifecycle::stop_token()).has_value();
  };
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (int i = 0; !stopping(); ++i) {
    const bool answered = co_await blocking::run(answers);
    if (answered) co_return true;
    if (i == 0 && unanswered) unanswered();
    if (limit && i == *limit) co_return false;
    timer.expires_after(std::chrono::seconds(1));
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
  co_return false;
}

// Every step of the start checks the stop first: nothing is started once the program
// stops, during its start or after it.
boost::asio::awaitable<void> run_pipeline_job(shell::App app) {
  constexpr const char* kTarget = "velmora_lib::pipeline";
  const auto stopping = [] { return lifecycle::stop_asked(); };
  if (stopping()) co_return;
  TRACE_INFO(kTarget, "start init apalis config");
  auto config = conf::config();
  if (auto models = ardo_doc::lexavo::init_lexavo_models(); !models)
    TRACE_ERROR(kTarget, "Init Lexavo Models error: {}", models.error());
  if (stopping()) co_return;
  auto conn = co_await pipeline_job::init_apalis_inner(config->redis_addr, config->apalis_url);
  if (!conn) {
    TRACE_ERROR(kTarget, "{}", conn.error());
    co_return;
  }
  // Every document's chunk job writes to the vector server, which may still be starting
  // (or slow to answer): its jobs would fail meanwhile.
  const auto said = [] { TRACE_INFO(kTarget, "the job workers wait for the vector server to answer"); };
  const bool answers = co_await vector_server_answers(stopping, std::nullopt, said);
  if (!answers || stopping()) co_return;
  TRACE_INFO(kTarget, "start init apalis monitor");
  pipeline_job::Handlers handlers;
  handlers.parse_doc = pipeline_job::task::parse_document::handler(lexavo::engine());
  handlers.chunk_doc = pipeline_job::task::chunk::document::handler();
  handlers.sync_folder = pipeline_job::task::sync_folder::sync_folder;
  handlers.chunk_text = pipeline_job::task::chunk::text::handler();
  // Documents an earlier run left without a job (it was killed between a row and its
  // job, or during a batch upload) get theirs before the workers start.
  auto requeue = [queue = *conn] { return pipeline_job::task::orphan_documents::requeue(seaorm_db::get_db(), queue); };
  if (auto requeued = co_await blocking::run(requeue); !requeued)
    TRACE_ERROR(kTarget, "Documents left without a job could not be queued again: {}", requeued.error());
  else if (*requeued > 0)
    TRACE_INFO(kTarget, "{} documents left without a job are queued again", *requeued);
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
  if (lifecycle::stop_asked()) co_return;
  auto config = conf::config();
  auto conn = co_await pipeline_job::init_apalis_inner(config->redis_addr, config->apalis_url);
  if (!conn) {
    TRACE_ERROR(kTarget, "{}", conn.error());
    co_return;
  }
  if (lifecycle::stop_asked()) co_return;
  auto started = local_sync::LocalSync::start(co_await boost::asio::this_coro::executor, *conn);
  if (!started) {
    TRACE_ERROR(kTarget, "{}", started.error());
    co_return;
  }
  std::shared_ptr<local_sync::LocalSync> sync = *started;
  // The API hands it the folders' bases as they are created.
  if (auto backend = app.try_state<state::AppState>()) backend->server_state.local_sync->attach(sync);
  // The watcher queues jobs and deletes rows: it stops before the database does.
  background::BackgroundWork::Stop stop = [sync] { return sync->stop(); };
  if (auto work = app.try_state<background::BackgroundWork>(); work && !work->add("local folder sync", stop)) {
    TRACE_INFO(kTarget, "the program is stopping; folders are not watched");
    co_await sync->stop();
  }
}

boost::asio::awaitable<void> raise(std::shared_ptr<std::atomic<bool>> flag) {
  flag->store(true);
  co_return;
}

boost::asio::awaitable<void> correct_point_owners(shell::App app) {
  constexpr const char* kTarget = "velmora_lib::qdrant";
  namespace fs = std::filesystem;
  const fs::path marker = velmora_utils::path::app_data_dir(app.folders(), {"qdrant"}) / "point-owners-corrected";
  std::error_code ec;
  if (fs::exists(marker, ec)) co_return;
  auto stopping = std::make_shared<std::atomic<bool>>(false);
  background::BackgroundWork::Stop stop = [stopping] { return raise(stopping); };
  if (auto work = app.try_state<background::BackgroundWork>(); work && !work->add("point owner correction", stop))
    co_return;
  // The vector server was just started: wait for it, at most two minutes.
  const auto stopped = [stopping] { return stopping->load() || lifecycle::stop_asked(); };
  const bool answers = co_await vector_server_answers(stopped, 120);
  if (!answers) {
    if (!stopped())
      TRACE_WARN(kTarget, "the vector server does not answer; points keep their owners until the next start");
    co_return;
  }
  if (stopped()) co_return;
  auto correct = []() -> tl::expected<pipeline_job::task::chunk::OwnerCorrection, std::string> {
    auto client = vector_db::qdrant_instance();
    if (!client) return tl::unexpected(client.error().text());
    return pipeline_job::task::chunk::correct_point_owners(seaorm_db::get_db(), **client,
                                                           conf::config()->qdrant_chunk_collection_name);
  };
  auto corrected = co_await blocking::run(correct);
  if (!corrected) {
    TRACE_ERROR(kTarget, "correcting the owners of document points failed: {}", corrected.error());
    co_return;
  }
  std::ofstream(marker) << "done\n";
}

}  // namespace

void qdrant::start_point_owner_correction(const shell::App& app) {
  shell::Runtime::get().spawn(correct_point_owners(app), "point owner correction");
}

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
