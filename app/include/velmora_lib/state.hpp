#pragma once
// The shell's application state: the in-process API router behind a first-come,
// first-served shared/exclusive lock, the state the API handlers share, the embedded
// PostgreSQL server and the process's database pool.
#include <filesystem>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "async_sync/async_shared_mutex.hpp"
#include "seaorm_db/pool.hpp"
#include "server/app.hpp"
#include "server/router.hpp"
#include "velmora_lib/embedded_pg.hpp"
#include "velmora_lib/shell/app.hpp"

namespace velmora_lib::state {

// The router together with its lock: bridged requests share it while they call the
// router, so a slow one holds up no other; the commands that wipe the data the router
// serves hold it alone, after the calls in flight have ended.
struct GuardedRouter {
  async_sync::AsyncSharedMutex mutex;
  server::Router router;
};

struct AppState {
  std::shared_ptr<GuardedRouter> router;
  server::AppState server_state;
  embedded_pg::EmbeddedPg embedded_pg;
  seaorm_db::DatabaseConnection db;

  // Starts the database server, connects and migrates, builds the API, and registers the
  // state with the shell; blocks the calling thread meanwhile. Failures end the program;
  // a start stopped meanwhile registers nothing (lifecycle::stop_asked()).
  static void start_backend(const shell::App& app);
  // The same steps without the registration ("new"); nothing when the start was stopped.
  static boost::asio::awaitable<std::optional<AppState>> create(shell::App app, std::filesystem::path data_dir,
                                                                std::filesystem::path installation_dir);
};

}  // namespace velmora_lib::state
