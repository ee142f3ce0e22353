#pragma once
// The process's one database handle: opened on first demand from the configured URL,
// brought up to date by the schema's migration (given by the component that owns the
// schema, so this layer does not depend on it), then shared by every caller until exit.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <tl/expected.hpp>

#include "seaorm_db/error.hpp"
#include "seaorm_db/pool.hpp"

namespace seaorm_db::connection {

// The fixed pool options: 20 connections at most, 2 s acquire time-out, ping before reuse,
// and the data folder of the server when the program runs it (see below).
PoolOptions pool_options();

// Names the data folder of the database server this program runs, so that its pools tell
// a server ended by a full disk by the room left there; call before get_db().
void set_server_data_folder(std::filesystem::path folder);

// Opens the pool (logs the URL with its password masked); logs and returns the error.
tl::expected<DatabaseConnection, DbErr> connect_inner(const std::string& url);

// Brings a freshly opened database up to date.
using Migrate = std::function<tl::expected<void, DbErr>(const DatabaseConnection&)>;

// Sets the migration the process-wide handle runs on first use; call before get_db().
// Without one, the first use fails with a clear error instead of using an old schema.
void set_migrate(Migrate migrate);

// A once-initialised handle: the first caller connects and migrates (at most one
// migration run per cell), concurrent callers wait and receive the same handle.
class DbCell {
 public:
  explicit DbCell(Migrate migrate) : migrate_with_(std::move(migrate)) {}
  tl::expected<DatabaseConnection, DbErr> get(const std::function<std::string()>& url);
  bool initialised() const { return ready_.load(std::memory_order_acquire); }

 private:
  tl::expected<DatabaseConnection, DbErr> connect(const std::string& url);
  Migrate migrate_with_;
  std::atomic<bool> ready_{false};
  std::mutex init_;
  DatabaseConnection db_;
  std::atomic<bool> migrated_{false};
  std::mutex migrate_;
};

// The process-wide handle, created from the configuration's database URL on first use.
// A database that cannot be connected to or migrated stops the program.
const DatabaseConnection& get_db();

// The same handle, or why it could not be opened or migrated (already logged), for a
// caller that ends the program with a message of its own.
tl::expected<DatabaseConnection, DbErr> try_get_db();

// Same, with an explicit URL for the first call (later calls ignore it).
const DatabaseConnection& get_db_with_url(const std::string& url);

}  // namespace seaorm_db::connection

namespace seaorm_db {
using connection::get_db;
}
