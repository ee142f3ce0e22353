#include "velmora_lib/state.hpp"
#include "blocking/pool.hpp"

#include "conf/config.hpp"
#include "migration/migrator.hpp"
#include "pipeline_job/apalis.hpp"
#include "seaorm_db/connection.hpp"
#include "server/refused_uploads.hpp"
#include "tracing/tracing.hpp"
#include "velmora_lib/api_key_secret.hpp"
#include "velmora_lib/background.hpp"
#include "velmora_lib/embedded_pg/watch.hpp"
#include "velmora_lib/lifecycle.hpp"
#include "velmora_lib/shell/child.hpp"
#include "velmora_lib/shell/runtime.hpp"
#include "velmora_utils/path.hpp"

namespace fs = std::filesystem;
namespace asio = boost::asio;

namespace velmora_lib::state {
namespace {
constexpr const char* kTarget = "velmora_lib::state";
}

asio::awaitable<std::optional<AppState>> AppState::create(shell::App app, fs::path data_dir,
                                                         fs::path installation_dir) {
  auto password = embedded_pg::superuser_password(app.folders());
  if (!password) lifecycle::fatal("Can not init Postregsql, " + password.error());
  // A step that fails because the start was stopped meanwhile ends the start, not the
  // program with an error.
  const auto stopped = [] { return lifecycle::stop_asked(); };
  auto pg = co_await embedded_pg::EmbeddedPg::init(data_dir, installation_dir, shell::run_records_dir(app), *password,
                                                   lifecycle::stop_token());
  if (stopped()) co_return std::nullopt;
  if (!pg) {
    TRACE_ERROR(kTarget, "Can not init Postregsql, {}", pg.error().display());
    lifecycle::fatal("Can not init Postregsql, " + pg.error().display());
  }

  migration::install();
  auto connect = [] { return seaorm_db::connection::try_get_db(); };
  auto db = co_await blocking::run(connect);
  if (stopped()) co_return std::nullopt;
  if (!db && db.error().kind != seaorm_db::DbErrKind::Conn)
    lifecycle::fatal("run migration error " + db.error().display());
  if (!db)
    lifecycle::fatal(embedded_pg::database_url_failure(db.error().display(), conf::config()->database_url,
                                                       data_dir.parent_path() / embedded_pg::kPasswordFile));
  auto secret = api_key_secret(app.folders());
  if (!secret) lifecycle::fatal("Can not read the API-key secret, " + secret.error());
  // The API's own queue handle; without a reachable queue the program cannot start.
  auto queue = co_await pipeline_job::init_apalis();
  if (stopped()) co_return std::nullopt;
  if (!queue) lifecycle::fatal(queue.error());
  auto [router, server_state] = server::create_app(*db, *secret, std::move(*queue));

  AppState state{std::make_shared<GuardedRouter>(), std::move(server_state), *pg, *db};
  state.router->router = std::move(router);
  co_return state;
}

void AppState::start_backend(const shell::App& app) {
  const fs::path data_dir = velmora_utils::path::app_data_dir(app.folders(), {"postgres_data"});
  const fs::path installation_dir = velmora_utils::path::app_data_dir(app.folders(), {"postgres"});
  TRACE_INFO(kTarget, "get postgres data dir, {}", data_dir.string());
  // Our server ends itself when the disk of its write-ahead log fills and cannot start
  // again: the room left in its folder tells that cause to every session of the program.
  seaorm_db::connection::set_server_data_folder(data_dir);

  try {
    auto state = shell::Runtime::get().block_on(create(app, data_dir, installation_dir));
    if (!state) return;  // stopped: the set-up ends what was started
    shell::Runtime::get().spawn(embedded_pg::watch(state->embedded_pg, state->server_state.services), "postgres watch");
    // Rows of refused uploads an earlier run could not remove go once the database takes
    // it; the removals write to the database, so they stop before it does.
    background::BackgroundWork::Stop stop = []() -> asio::awaitable<void> {
      server::stop_refused_removals();
      co_return;
    };
    if (auto work = app.try_state<background::BackgroundWork>(); work && work->add("refused uploads' rows", stop))
      shell::Runtime::get().spawn(server::remove_refused_rows(state->server_state.db), "refused uploads' rows");
    app.manage(std::make_shared<AppState>(std::move(*state)));
  } catch (const std::exception& e) {
    lifecycle::fatal(std::string("starting the back end failed: ") + e.what());
  }
}

}  // namespace velmora_lib::state
