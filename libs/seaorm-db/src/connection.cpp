/*
 * Opens the process's database connection on first use, runs the schema migration given through
 * set_migrate, and hands the same connection to later callers. DbCell guards both steps with an
 * atomic flag that is checked again under a mutex. When either step fails, get_db and
 * get_db_with_url end the process, while try_get_db returns the error. The migration must be set
 * before the first of these calls.
 */
#include "seaorm_db/connection.hpp"

#include <cstdlib>

#include "conf/config.hpp"
#include "tracing/tracing.hpp"

namespace seaorm_db::connection {

constexpr const char* kTarget = "seaorm_db::connection";

namespace {

tl::expected<void, DbErr> run_migrate(const Migrate& migrate, const DatabaseConnection& db) {
  if (!migrate) return tl::unexpected(DbErr::custom("no schema migration given to the connection"));
  return migrate(db);
}

}  // namespace

namespace {

struct ServerDataFolder {
  std::mutex mutex;
  std::filesystem::path folder;
};

ServerDataFolder& server_data_folder() {
  static ServerDataFolder named;
  return named;
}

}  // namespace

// Reaches only connections opened afterwards, since pool_options copies the folder at each
// opening.
void set_server_data_folder(std::filesystem::path folder) {
  auto& named = server_data_folder();
  std::lock_guard lock(named.mutex);
  named.folder = std::move(folder);
}

PoolOptions pool_options() {
  PoolOptions options;
  auto& named = server_data_folder();
  std::lock_guard lock(named.mutex);
  options.server_data_folder = named.folder;
  return options;
}

tl::expected<DatabaseConnection, DbErr> connect_inner(const std::string& url) {
  TRACE_INFO(kTarget, "connection database url {}", mask_url(url));
  auto db = DatabaseConnection::open(url, pool_options());
  if (!db) TRACE_ERROR(kTarget, "init database connection error, {}", db.error().display());
  return db;
}

tl::expected<DatabaseConnection, DbErr> DbCell::connect(const std::string& url) {
  TRACE_INFO(kTarget, "get database connection");
  auto db = connect_inner(url);
  if (!db) return db;
  // A failed migration leaves the flag false, so the next connect runs it again; a thread that
  // waited on the mutex finds the work done and skips it.
  if (!migrated_.load(std::memory_order_acquire)) {
    std::lock_guard lock(migrate_);
    if (!migrated_.load(std::memory_order_relaxed)) {
      TRACE_INFO(kTarget, "run database migration");
      auto r = run_migrate(migrate_with_, *db);
      if (!r) {
        TRACE_ERROR(kTarget, "run migration error {}", r.error().debug());
        return tl::unexpected(r.error());
      }
      migrated_.store(true, std::memory_order_release);
    }
  }
  return db;
}

tl::expected<DatabaseConnection, DbErr> DbCell::get(const std::function<std::string()>& url) {
  if (ready_.load(std::memory_order_acquire)) return db_;
  // Held through connect, so threads arriving together end up with one connection. A failure
  // leaves the cell unready, and the next call tries again.
  std::lock_guard lock(init_);
  if (ready_.load(std::memory_order_relaxed)) return db_;
  auto db = connect(url());
  if (!db) return db;
  db_ = *db;
  ready_.store(true, std::memory_order_release);
  return db_;
}

namespace {

Migrate& process_migrate() {
  static Migrate migrate;
  return migrate;
}

DbCell& process_cell() {
  static DbCell cell([](const DatabaseConnection& db) { return run_migrate(process_migrate(), db); });
  return cell;
}

const DatabaseConnection& get_or_exit(const std::function<std::string()>& url) {
  static DatabaseConnection handle;
  static std::once_flag stored;
  auto& cell = process_cell();
  if (!cell.initialised()) {
    auto db = cell.get(url);
    if (!db) {
      tracing::flush();
      std::exit(1);
    }
  }
  // The cell returns copies, so one is kept in a static to back the reference handed out. This
  // also runs when try_get_db filled the cell earlier. The first URL wins: a later get_db_with_url
  // with another one gets the same connection.
  std::call_once(stored, [&] { handle = *cell.get(url); });
  return handle;
}

std::string configured_url() { return conf::config()->database_url; }

}  // namespace

void set_migrate(Migrate migrate) { process_migrate() = std::move(migrate); }

const DatabaseConnection& get_db() { return get_or_exit(configured_url); }

tl::expected<DatabaseConnection, DbErr> try_get_db() { return process_cell().get(configured_url); }

const DatabaseConnection& get_db_with_url(const std::string& url) {
  return get_or_exit([url] { return url; });
}

}  // namespace seaorm_db::connection
