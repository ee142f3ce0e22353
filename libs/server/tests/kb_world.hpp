#pragma once
// The world of the knowledge-base route tests: a migrated throwaway database with two
// teams and three callers holding real API keys, and the assembled router over it.
//   alice (A): manages team T1.
//   bob (B): collaborates in T1 and manages T2.
//   Admin: the seeded system administrator, member of neither team.
// Uploads land below a temporary LOCAL_FILE_DIR; jobs go to a PostgreSQL queue database.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "conf/config.hpp"
#include "migration/migrator.hpp"
#include "pipeline_job/apalis.hpp"
#include "seaorm_db/migrator.hpp"
#include "seaorm_db/query/api_key.hpp"
#include "server/app.hpp"
#include "server/db_caller_lookup.hpp"
#include "test_support/config_env.hpp"
#include "test_support/pg_cluster.hpp"
#include "test_support/temp_dir.hpp"

namespace kb_test {

using namespace server;

inline constexpr std::int64_t kAlice = 10;
inline constexpr std::int64_t kBob = 11;
inline constexpr std::int64_t kAdmin = 1;
inline constexpr std::int64_t kT1 = 100;
inline constexpr std::int64_t kT2 = 200;

inline const std::string kAliceKey = "VM-alicealicealicealicealicealice01";
inline const std::string kBobKey = "VM-bobbobbobbobbobbobbobbobbobbob02";
inline const std::string kAdminKey = "VM-adminadminadminadminadminadmin03";
inline const std::string kSecret = "kb-test-secret";
// carol manages T2 only; dave is an inactive manager of T1; erin holds the
// SystemAdministrator role in T1 (but is no system administrator).
inline const std::string kCarolKey = "VM-carolcarolcarolcarolcarolcarol04";
inline const std::string kDaveKey = "VM-davedavedavedavedavedavedaved05";
inline const std::string kErinKey = "VM-erinerinerinerinerinerinerine06";

struct Reply {
  unsigned status = 0;
  std::string body;
  nlohmann::json json() const { return nlohmann::json::parse(body); }
};

class World {
 public:
  // One per test binary. `configure` adjusts the process configuration before the first
  // request (vector server address, collection name).
  static World& get() {
    static World world(test_support::PgCluster::shared(), shared_pool(), true);
    return world;
  }
  // A world of its own on `cluster` (one whose disk a test fills), with the callers and
  // the configuration of the shared one (its files folder included); `pool`: the options
  // of its database pool.
  static std::unique_ptr<World> on(test_support::PgCluster& cluster, const seaorm_db::PoolOptions& pool) {
    get();
    return std::unique_ptr<World>(new World(cluster, pool, false));
  }

  // The content type goes with a body only; `send` sends one without a body too.
  Reply call(http::verb method, const std::string& target, const std::string& key, const std::string& body = "",
             const std::string& content_type = "application/json") const {
    return send(method, target, key, body, body.empty() ? "" : content_type);
  }
  Reply send(http::verb method, const std::string& target, const std::string& key, const std::string& body,
             const std::string& content_type) const {
    Request req{method, target, 11};
    if (!key.empty()) req.set(http::field::authorization, "Bearer " + key);
    if (!content_type.empty()) req.set(http::field::content_type, content_type);
    req.body() = body;
    req.prepare_payload();
    auto r = call_blocking(*router_, std::move(req));
    return {static_cast<unsigned>(r.status()), r.body()};
  }

  // First column of the first row, "" when none.
  std::string scalar(const std::string& sql) const { return cluster_.query_one(sql, db_name_); }
  std::int64_t count(const std::string& sql) const { return std::stoll(scalar(sql)); }
  void exec(const std::string& sql) const {
    auto r = db_.execute(sql);
    ASSERT_TRUE(r.has_value()) << r.error().display();
  }

  // A knowledge base written straight into the table.
  std::int64_t base(std::int64_t id, std::int64_t team, std::int64_t creator, const std::string& name,
                    const std::string& extra_columns = "", const std::string& extra_values = "") const {
    exec("INSERT INTO knowledge_base (id, team_id, created_by_user_id, name, hash" + extra_columns + ") VALUES (" +
         std::to_string(id) + ", " + std::to_string(team) + ", " + std::to_string(creator) + ", '" + name +
         "', 'seed-" + std::to_string(id) + "'" + extra_values + ")");
    return id;
  }
  // A document of a knowledge base.
  std::int64_t document(std::int64_t id, std::int64_t kb, std::int64_t creator) const {
    exec(
        "INSERT INTO knowledge_documents (id, knowledge_base_id, title, source_type, doc_type, splitter_name, "
        "created_by_user_id) VALUES (" +
        std::to_string(id) + ", " + std::to_string(kb) + ", 'doc " + std::to_string(id) +
        "', 'file_upload', 'pdf', 'default', " + std::to_string(creator) + ")");
    return id;
  }

  const seaorm_db::DatabaseConnection& db() const { return db_; }
  std::string files() const { return files_ ? files_->path().string() : get().files(); }
  // First column of the first row of a query on the queue database.
  std::string queue_scalar(const std::string& sql) const { return cluster_.query_one(sql, queue_name_); }
  const std::string& queue_database() const { return queue_name_; }
  const pipeline_job::ApalisConn& queue() const { return *queue_; }
  // The routes' link to the watch service: none runs unless a test attaches one.
  local_sync::ServiceLink& local_sync() const { return *local_sync_; }
  const std::string& database() const { return db_name_; }
  std::string database_url() const { return cluster_.url(db_name_); }

 private:
  // The concurrent-creation test queues sixteen requests on the pool at once; under the
  // sanitizers their first connections alone can take longer than the pool's usual wait.
  static seaorm_db::PoolOptions shared_pool() {
    seaorm_db::PoolOptions pool;
    pool.acquire_timeout = std::chrono::seconds(10);
    return pool;
  }

  World(test_support::PgCluster& cluster, const seaorm_db::PoolOptions& pool, bool configure) : cluster_(cluster) {
    if (configure) {
      files_.emplace("kb-files");
      test_support::fill_config_environment();
      conf::update_config([this](conf::Config& c) {
        c.local_file_dir = files_->path().string();
        c.splitter_name = "TokenChunker";
        c.chunk_size = 512;
        c.chunk_overlap = 64;
        c.base_uri = "/v1/api";
        c.max_upload_size_mb = 1;
        c.disable_key = false;
        c.mode = conf::Mode::Server;
      });
    }
    db_name_ = "kb_" + std::to_string(::getpid());
    auto url = cluster_.create_database(db_name_);
    db_ = *seaorm_db::DatabaseConnection::open(url, pool);
    auto m = migration::Migrator::up(db_);
    if (!m) throw std::runtime_error(m.error().display());
    auto digest = [](const std::string& key) { return seaorm_db::query::api_key::key_digest(kSecret, key); };
    auto seeded = db_.execute(
        "INSERT INTO users (id, name, system_admin) VALUES (10, 'alice', false), (11, 'bob', false),"
        " (12, 'carol', false), (13, 'dave', false), (14, 'erin', false);"
        "INSERT INTO teams (id, name, created_by_user_id) VALUES (100, 'T1', 10), (200, 'T2', 11);"
        "INSERT INTO team_users (user_id, team_id, roles) VALUES (10, 100, '{TeamManager}'),"
        " (11, 100, '{Collaborator}'), (11, 200, '{TeamManager}'), (12, 200, '{TeamManager}'),"
        " (14, 100, '{SystemAdministrator}');"
        "INSERT INTO team_users (user_id, team_id, roles, is_active) VALUES (13, 100, '{TeamManager}', false);"
        "INSERT INTO api_keys (user_id, team_id, name, api_key) VALUES (10, 100, 'a', '" +
        digest(kAliceKey) + "'), (11, 200, 'b', '" + digest(kBobKey) + "'), (1, 100, 'admin', '" + digest(kAdminKey) +
        "'), (12, 200, 'c', '" + digest(kCarolKey) + "'), (13, 100, 'd', '" + digest(kDaveKey) +
        "'), (14, 100, 'e', '" + digest(kErinKey) + "');");
    if (!seeded) throw std::runtime_error(seeded.error().display());
    queue_name_ = "queue_" + std::to_string(::getpid());
    auto queue =
        pipeline_job::open_apalis(std::nullopt, cluster_.create_database(queue_name_));
    if (!queue) throw std::runtime_error(queue.error());
    queue_.emplace(*queue);
    auto lookup = std::make_shared<DbCallerLookup>(db_, kSecret);
    AppState state{ChatManager(), db_, lookup, *queue};
    local_sync_ = state.local_sync;
    router_ = std::make_unique<Router>(build_app(std::move(state), [] { return conf::config(); }).first);
  }

  test_support::PgCluster& cluster_;
  std::optional<test_support::TempDir> files_;  // the shared world's
  std::string db_name_;
  std::string queue_name_;
  seaorm_db::DatabaseConnection db_;
  std::optional<pipeline_job::ApalisConn> queue_;
  std::shared_ptr<local_sync::ServiceLink> local_sync_;
  std::unique_ptr<Router> router_;
};

}  // namespace kb_test
