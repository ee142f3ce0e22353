// Jobs as rows of one table in the queue database. Producers insert and notify; holders
// take pending rows with FOR UPDATE SKIP LOCKED, so concurrent fetches never share a
// job. A holder is alive while its listening session (named after it) is connected and
// its heartbeat is recent. Every statement commits once its record is in the log: a hold
// or an end lost in a crash of the server, which this process outlives, would hand a
// running job out a second time or run a finished one again.
#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "seaorm_db/migrator.hpp"
#include "seaorm_db/pool.hpp"
#include "storage/notify_gate.hpp"
#include "storage/open.hpp"
#include "storage/schema.hpp"
#include "utils/mask_secrets.hpp"

namespace pipeline_job::storage {
namespace {

using seaorm_db::DatabaseConnection;
using seaorm_db::DbErr;
namespace pg = seaorm_db::pg;

constexpr const char* kChannel = "apalis_job";

// One LISTEN session per announced instance; its application name marks the instance alive.
class Listener {
 public:
  Listener(std::string url, std::string instance) : url_(std::move(url)), instance_(std::move(instance)) {}
  ~Listener() { close(); }

  bool connect() {
    close();
    const char* keys[] = {"dbname", "application_name", "connect_timeout", nullptr};
    const char* values[] = {url_.c_str(), instance_.c_str(), "10", nullptr};
    conn_ = PQconnectdbParams(keys, values, 1);
    if (PQstatus(conn_) != CONNECTION_OK) {
      close();
      return false;
    }
    PGresult* r = PQexec(conn_, (std::string("LISTEN ") + kChannel).c_str());
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    if (!ok) close();
    return ok;
  }

  // Job types named by notifications that arrive within `limit`.
  std::vector<std::string> wait(std::chrono::milliseconds limit) {
    std::vector<std::string> types;
    if (!conn_ && !connect()) {
      ::poll(nullptr, 0, static_cast<int>(limit.count()));
      return types;
    }
    pollfd fd{PQsocket(conn_), POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(limit.count())) > 0) {
      if (!PQconsumeInput(conn_)) {
        close();
        return types;
      }
      while (PGnotify* n = PQnotifies(conn_)) {
        types.emplace_back(n->extra);
        PQfreemem(n);
      }
    }
    return types;
  }

 private:
  void close() {
    if (conn_) PQfinish(conn_);
    conn_ = nullptr;
  }
  std::string url_;
  std::string instance_;
  PGconn* conn_ = nullptr;
};

class PostgresBackend : public Backend {
 public:
  PostgresBackend(std::string url, DatabaseConnection db) : url_(std::move(url)), db_(std::move(db)) {}

  tl::expected<void, Error> push(std::string_view job_type, const std::string& payload) override {
    pg::Params p;
    p.bind(std::string(job_type)).bind(payload);
    if (!notify_gate_.should_notify())
      return done(db_.query("INSERT INTO apalis_jobs (job_type, payload) VALUES ($1, $2::jsonb)", p));
    return done(db_.query(fmt::format("WITH job AS (INSERT INTO apalis_jobs (job_type, payload) VALUES ($1, $2::jsonb) "
                                      "RETURNING job_type) SELECT pg_notify('{}', job_type) FROM job",
                                      kChannel),
                          p));
  }

  // Each fetch holds its jobs under a mark of its own, "<fetch>:<holder>" (the worker's
  // instance stays last for the orphan check). A fetch whose answer was lost may still
  // have been committed: the jobs under its mark reached no one, and are pending again
  // before this storage hands out more.
  tl::expected<std::vector<FetchedJob>, Error> fetch(std::string_view job_type, const std::string& holder,
                                                     std::size_t max) override {
    if (auto freed = free_unanswered(); !freed) return tl::unexpected(freed.error());
    static std::atomic<std::uint64_t> fetches{0};  // for the process: marks never repeat in it
    const std::string mark = std::to_string(++fetches) + ":" + holder;
    pg::Params p;
    p.bind(std::string(job_type)).bind(mark).bind(static_cast<std::int64_t>(max));
    auto rows = db_.query(
        "UPDATE apalis_jobs SET status = 'Running', lock_by = $2, lock_at = now() "
        "WHERE id IN (SELECT id FROM apalis_jobs WHERE job_type = $1 AND status = 'Pending' "
        "ORDER BY id LIMIT $3 FOR UPDATE SKIP LOCKED) RETURNING id, payload::text, attempts",
        p);
    if (!rows) {
      std::lock_guard lock(mutex_);
      unanswered_.push_back(mark);
      return tl::unexpected(rows.error().display());
    }
    std::vector<FetchedJob> jobs;
    for (int i = 0; i < rows->rows(); ++i)
      jobs.push_back({rows->cell(i, 0), rows->cell(i, 1), std::stoi(rows->cell(i, 2))});
    std::sort(jobs.begin(), jobs.end(),
              [](const FetchedJob& a, const FetchedJob& b) { return std::stoll(a.id) < std::stoll(b.id); });
    return jobs;
  }

  tl::expected<void, Error> finish(std::string_view, const std::vector<Finished>& ends) override {
    std::vector<std::int64_t> ids;
    std::vector<std::string> statuses, attempts, errors;
    for (const auto& e : ends) {
      ids.push_back(std::stoll(e.id));
      statuses.emplace_back(outcome_text(e.outcome));
      attempts.push_back(std::to_string(e.attempts));
      errors.push_back(e.last_error);
    }
    pg::Params p;
    p.bind(ids).bind(statuses).bind(attempts).bind(errors);
    return done(
        db_.query("UPDATE apalis_jobs j SET status = e.status, attempts = e.attempts, "
                  "last_error = NULLIF(e.last_error, ''), done_at = now() "
                  "FROM unnest($1::bigint[], $2::text[], $3::int[], $4::text[]) "
                  "AS e(id, status, attempts, last_error) WHERE j.id = e.id",
                  p));
  }

  tl::expected<std::vector<std::string>, Error> live_payloads(std::string_view job_type) override {
    pg::Params p;
    p.bind(std::string(job_type));
    auto rows = db_.query(
        "SELECT payload::text AS payload FROM apalis_jobs WHERE job_type = $1 AND status IN ('Pending', 'Running')", p);
    if (!rows) return tl::unexpected(rows.error().display());
    std::vector<std::string> out;
    for (int i = 0; i < rows->rows(); ++i) {
      auto payload = rows->row(i).get<std::string>("payload");
      if (!payload) return tl::unexpected(payload.error().display());
      out.push_back(std::move(*payload));
    }
    return out;
  }

  tl::expected<void, Error> release(std::string_view, const std::string& id) override {
    pg::Params p;
    p.bind(static_cast<std::int64_t>(std::stoll(id)));
    return done(
        db_.query("UPDATE apalis_jobs SET status = 'Pending', lock_by = NULL, lock_at = NULL "
                  "WHERE id = $1 AND status = 'Running'",
                  p));
  }

  tl::expected<void, Error> offer_again(std::string_view, const std::string& id, std::int32_t attempts) override {
    pg::Params p;
    p.bind(static_cast<std::int64_t>(std::stoll(id))).bind(static_cast<std::int64_t>(attempts));
    return done(
        db_.query("UPDATE apalis_jobs SET status = 'Pending', lock_by = NULL, lock_at = NULL, attempts = $2::int "
                  "WHERE id = $1 AND status = 'Running'",
                  p));
  }

  tl::expected<void, Error> announce(const std::string& holder, const std::vector<std::string>& job_types) override {
    {
      std::lock_guard lock(mutex_);
      auto& listener = listeners_[holder];
      if (!listener) {
        listener = std::make_shared<Listener>(url_, holder);
        if (!listener->connect()) {
          listeners_.erase(holder);
          return tl::unexpected(std::string("could not open the listening session"));
        }
      }
    }
    pg::Params p;
    p.bind(holder).bind_text(pg::array_literal(job_types));
    return done(
        db_.query("INSERT INTO apalis_workers (id, job_types, last_seen) VALUES ($1, $2::text[], now()) "
                  "ON CONFLICT (id) DO UPDATE SET job_types = EXCLUDED.job_types, last_seen = now()",
                  p));
  }

  tl::expected<void, Error> heartbeat(const std::string& holder) override {
    pg::Params p;
    p.bind(holder);
    return done(db_.query("UPDATE apalis_workers SET last_seen = now() WHERE id = $1", p));
  }

  void retire(const std::string& holder) override {
    {
      std::lock_guard lock(mutex_);
      listeners_.erase(holder);
    }
    pg::Params p;
    p.bind(holder);
    (void)db_.query("DELETE FROM apalis_workers WHERE id = $1", p);
  }

  tl::expected<std::size_t, Error> return_orphans(std::string_view job_type) override {
    pg::Params p;
    p.bind(std::string(job_type)).bind(static_cast<std::int64_t>(kHeartbeatStale.count()));
    auto r = db_.query(
        "UPDATE apalis_jobs j SET status = 'Pending', lock_by = NULL, lock_at = NULL "
        "WHERE j.job_type = $1 AND j.status = 'Running' AND NOT EXISTS ("
        "SELECT 1 FROM apalis_workers w WHERE w.id = substring(j.lock_by from '[^:]*$') "
        "AND w.last_seen > now() - make_interval(secs => $2) "
        "AND EXISTS (SELECT 1 FROM pg_stat_activity a WHERE a.application_name = w.id))",
        p);
    if (!r) return tl::unexpected(r.error().display());
    return static_cast<std::size_t>(r->affected());
  }

  // A restart keeps every committed job.
  tl::expected<bool, Error> restarted() override { return false; }

  std::vector<std::string> wait_for_jobs(const std::string& holder, std::chrono::milliseconds limit) override {
    std::shared_ptr<Listener> listener;
    {
      std::lock_guard lock(mutex_);
      if (auto it = listeners_.find(holder); it != listeners_.end()) listener = it->second;
    }
    if (!listener) {
      ::poll(nullptr, 0, static_cast<int>(limit.count()));
      return {};
    }
    return listener->wait(limit);
  }

 private:
  static tl::expected<void, Error> done(tl::expected<pg::Result, DbErr> r) {
    if (!r) return tl::unexpected(r.error().display());
    return {};
  }

  // Puts back the jobs held under the marks of fetches that got no answer.
  tl::expected<void, Error> free_unanswered() {
    std::vector<std::string> marks;
    {
      std::lock_guard lock(mutex_);
      marks = unanswered_;
    }
    if (marks.empty()) return {};
    pg::Params p;
    p.bind_text(pg::array_literal(marks));
    if (auto freed = done(db_.query("UPDATE apalis_jobs SET status = 'Pending', lock_by = NULL, lock_at = NULL "
                                    "WHERE status = 'Running' AND lock_by = ANY($1::text[])",
                                    p));
        !freed)
      return freed;
    std::lock_guard lock(mutex_);
    std::erase_if(unanswered_, [&](const std::string& m) { return std::ranges::find(marks, m) != marks.end(); });
    return {};
  }

  std::string url_;
  DatabaseConnection db_;
  NotifyGate notify_gate_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Listener>> listeners_;
  std::vector<std::string> unanswered_;  // marks of fetches whose answer was lost
};

}  // namespace

tl::expected<std::shared_ptr<Backend>, std::string> open_postgres(const std::string& url) {
  seaorm_db::PoolOptions options;
  options.max_connections = 20;
  options.min_connections = 0;
  options.acquire_timeout = std::chrono::seconds(30);
  options.idle_timeout = std::chrono::minutes(10);
  options.max_lifetime = std::chrono::minutes(30);
  // A session the server ended while it sat in the pool (a restart) is seen before a
  // statement goes out on it, without a round trip, and replaced.
  options.test_before_acquire = true;
  auto db = DatabaseConnection::open(url, options);
  // The setting is named, with its address (password masked), for the owner to mend.
  if (!db)
    return tl::unexpected("apalis connect to database error: " + db.error().debug() +
                          ". Check that APALIS_URL names a database this program may connect to (it names " +
                          utils::mask_secrets(url) + ")");
  if (auto migrated = seaorm_db::migrator::apply_pending(*db, schema::migrations()); !migrated)
    return tl::unexpected("unable to run migrations for postgres: " + migrated.error().debug());
  return std::make_shared<PostgresBackend>(url, std::move(*db));
}

}  // namespace pipeline_job::storage
