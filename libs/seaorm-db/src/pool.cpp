#include "seaorm_db/pool.hpp"

#include <poll.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string_view>

#include <libpq-fe.h>

#include "session/full_disk.hpp"
#include "session/pipelined.hpp"
#include "session/schema_change.hpp"
#include "session/seen_texts.hpp"
#include "session/statement_cache.hpp"

namespace seaorm_db {

using Clock = Session::Clock;

// Statements a session keeps prepared: the texts an application runs again and again.
constexpr std::size_t kPreparedPerSession = 256;
// The largest statement or result (in bytes) after which a session goes back to its pool;
// one that carried more is closed when released, which gives its buffers back.
constexpr std::size_t kLargestKeptMessage = 8u << 20;

namespace {

DbErr server_error(pg_conn* conn, PGresult* res) {
  DbErr e;
  e.kind = DbErrKind::Exec;
  if (res) {
    const char* primary = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY);
    const char* state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
    const char* constraint = PQresultErrorField(res, PG_DIAG_CONSTRAINT_NAME);
    e.message = primary ? primary : PQresultErrorMessage(res);
    e.sqlstate = state ? state : "";
    e.constraint = constraint ? constraint : "";
  }
  if (e.message.empty()) e.message = PQerrorMessage(conn);
  if (PQstatus(conn) != CONNECTION_OK) {
    e.kind = DbErrKind::Conn;
    // The driver's result for the lost connection holds only its own words; what the
    // server said before it went (a PANIC naming its cause) is in the connection's text.
    const std::string said = PQerrorMessage(conn);
    if (said.find(e.message) != std::string::npos) e.message = said;
  }
  while (!e.message.empty() && (e.message.back() == '\n' || e.message.back() == ' ')) e.message.pop_back();
  return e;
}

std::string trimmed(const char* m) {
  std::string s = m ? m : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// Parser messages may quote a piece of the URL; never let the password through.
std::string hide_password(std::string text, const std::string& url) {
  auto scheme = url.find("://");
  auto at = url.find('@', scheme == std::string::npos ? 0 : scheme + 3);
  if (scheme == std::string::npos || at == std::string::npos) return text;
  auto colon = url.find(':', scheme + 3);
  if (colon == std::string::npos || colon > at) return text;
  std::string password = url.substr(colon + 1, at - colon - 1);
  if (password.empty()) return text;
  for (auto pos = text.find(password); pos != std::string::npos; pos = text.find(password, pos + 3))
    text.replace(pos, password.size(), "***");
  return text;
}

// Errors raised before a prepared statement runs that preparing it again mends: the
// server lost it (a pooler between us), a table's columns changed under it, or a type it
// was planned with was dropped (and maybe made again) by someone else.
bool stale_statement(PGresult* res) {
  const char* state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
  const char* primary = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY);
  const std::string_view code = state ? state : "";
  const std::string_view text = primary ? primary : "";
  return code == "26000" || (code == "0A000" && text == "cached plan must not change result type") ||
         (code == "XX000" && text.starts_with("cache lookup failed for type "));
}

bool url_scheme_ok(const std::string& url) {
  return url.rfind("postgres://", 0) == 0 || url.rfind("postgresql://", 0) == 0;
}

}  // namespace

tl::expected<std::unique_ptr<Session>, DbErr> Session::open(const std::string& url, Clock::time_point deadline,
                                                            std::shared_ptr<session::SeenTexts> seen,
                                                            std::shared_ptr<session::FullDisk> disk) {
  // A session of no pool still reads a full disk the server tells of.
  if (!disk) disk = std::make_shared<session::FullDisk>(std::filesystem::path{});
  const auto refused = [&disk](pg_conn* c) {
    auto e = DbErr::conn(trimmed(PQerrorMessage(c)));
    PQfinish(c);
    disk->explain(e);
    return tl::unexpected(std::move(e));
  };
  const char* keys[] = {"dbname", "client_encoding", "options", nullptr};
  const char* vals[] = {url.c_str(), "UTF8", "-c TimeZone=UTC -c DateStyle=ISO,\\ MDY", nullptr};
  pg_conn* c = PQconnectStartParams(keys, vals, 1);
  if (!c) return tl::unexpected(DbErr::conn("out of memory"));
  if (PQstatus(c) == CONNECTION_BAD) return refused(c);
  PostgresPollingStatusType st = PGRES_POLLING_WRITING;
  while (st != PGRES_POLLING_OK) {
    if (st == PGRES_POLLING_FAILED) return refused(c);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      PQfinish(c);
      return tl::unexpected(DbErr::timeout());
    }
    pollfd pfd{PQsocket(c), static_cast<short>(st == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
    int pr = ::poll(&pfd, 1, static_cast<int>(left));
    if (pr == 0) continue;  // deadline check above ends it
    st = PQconnectPoll(c);
  }
  PQsetNoticeProcessor(
      c, [](void*, const char*) {}, nullptr);
  disk->answered();
  std::unique_ptr<Session> s(new Session(c));
  s->seen_ = std::move(seen);
  s->disk_ = std::move(disk);
  s->created_at = s->last_used = Clock::now();
  return s;
}

Session::Session(pg_conn* c) : conn_(c), statements_(std::make_unique<session::StatementCache>(kPreparedPerSession)) {
  statements_->restart(session::schema_now().generation);
}

Session::~Session() { PQfinish(conn_); }

tl::expected<pg::Result, DbErr> Session::query(const std::string& sql, const pg::Params& params) {
  PGresult* res;
  std::size_t sent = sql.size();
  if (params.values().empty()) {
    res = PQexec(conn_, sql.c_str());
  } else {
    std::vector<const char*> vals;
    vals.reserve(params.values().size());
    for (const auto& v : params.values()) {
      sent += v ? v->size() : 0;
      // Text parameters travel NUL-terminated and PostgreSQL text cannot hold U+0000:
      // such a value is refused whole rather than stored cut at its first NUL.
      if (v && v->find('\0') != std::string::npos)
        return tl::unexpected(
            DbErr::custom("query parameter $" + std::to_string(vals.size() + 1) + " must not contain a NUL character"));
      vals.push_back(v ? v->c_str() : nullptr);
    }
    res = run_bound(sql, vals);
  }
  last_used = Clock::now();
  swollen_ = swollen_ || sent > kLargestKeptMessage || (res && PQresultMemorySize(res) > kLargestKeptMessage);
  auto st = res ? PQresultStatus(res) : PGRES_FATAL_ERROR;
  if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK || st == PGRES_EMPTY_QUERY) return pg::Result(res);
  auto e = server_error(conn_, res);
  if (res) PQclear(res);
  disk_->explain(e);
  return tl::unexpected(std::move(e));
}

PGresult* Session::run_bound(const std::string& sql, const std::vector<const char*>& vals) {
  const int n = static_cast<int>(vals.size());
  const auto as_it_stands = [&] {
    return PQexecParams(conn_, sql.c_str(), n, nullptr, vals.data(), nullptr, nullptr, 0);
  };
  const auto schema = session::schema_now();
  bool current = !schema.changing && statements_->prepared_in(schema.generation) && !statements_->distrusted();
  // Statements are dropped between transactions only: a failed drop inside one would end it.
  if (PQtransactionStatus(conn_) == PQTRANS_IDLE) {
    if (!current && !schema.changing) {
      if (PGresult* dropped = PQexec(conn_, "DEALLOCATE ALL")) PQclear(dropped);
      statements_->restart(schema.generation);
      current = true;
    } else {
      for (const auto& name : statements_->take_evicted())
        if (PGresult* dropped = PQexec(conn_, ("DEALLOCATE " + name).c_str())) PQclear(dropped);
    }
  }
  // Until then (and while the schema changes) statements run as they stand.
  if (!current) return as_it_stands();
  const auto plan = statements_->plan(sql, seen_ && seen_->note(sql));
  if (plan.step == session::StatementCache::Step::RunAsItStands) return as_it_stands();
  if (plan.step == session::StatementCache::Step::Prepare) {
    auto run = session::prepare_and_run(conn_, plan.name.c_str(), sql.c_str(), vals);
    unsettled_ = unsettled_ || !run.settled;
    if (!run.prepared || PQresultStatus(run.prepared) != PGRES_COMMAND_OK) {
      statements_->forget(sql, false);
      return run.prepared;  // the text's own error, as running it would have given
    }
    PQclear(run.prepared);
    return run.ran;
  }
  PGresult* res = PQexecPrepared(conn_, plan.name.c_str(), n, vals.data(), nullptr, nullptr, 0);
  if (!res || PQresultStatus(res) != PGRES_FATAL_ERROR || !stale_statement(res)) return res;
  // The statement did not run, and the others may be as stale: all are dropped at the next
  // statement outside a transaction. Outside one this statement runs as it stands at once;
  // inside one the server has ended the transaction, and the caller sees why.
  statements_->forget(sql, true);
  statements_->distrust();
  if (PQtransactionStatus(conn_) != PQTRANS_IDLE) return res;
  PQclear(res);
  return as_it_stands();
}

tl::expected<void, DbErr> Session::execute(const std::string& sql) {
  auto r = query(sql);
  if (!r) return tl::unexpected(r.error());
  return {};
}

std::string Session::quote_literal(const std::string& text) const {
  char* q = PQescapeLiteral(conn_, text.c_str(), text.size());
  std::string out = q ? q : "NULL";
  PQfreemem(q);
  return out;
}

bool Session::usable() const {
  return !unsettled_ && !swollen_ && PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) == PQTRANS_IDLE;
}

bool Session::ping() { return query(";").has_value(); }

bool Session::still_open() {
  if (PQstatus(conn_) != CONNECTION_OK) return false;
  pollfd pfd{PQsocket(conn_), POLLIN, 0};
  if (::poll(&pfd, 1, 0) == 0) return true;
  if (PQconsumeInput(conn_) == 0 || PQstatus(conn_) != CONNECTION_OK) return false;
  return ping();
}

class Pool : public std::enable_shared_from_this<Pool> {
 public:
  Pool(std::string url, PoolOptions o)
      : url_(std::move(url)), opt_(o), disk_(std::make_shared<session::FullDisk>(opt_.server_data_folder)) {}

  tl::expected<PooledSession, DbErr> acquire() {
    auto deadline = Clock::now() + opt_.acquire_timeout;
    std::unique_lock lock(mu_);
    for (;;) {
      while (!idle_.empty()) {
        auto s = std::move(idle_.back());
        idle_.pop_back();
        auto now = Clock::now();
        bool stale = now - s->created_at > opt_.max_lifetime || now - s->last_used > opt_.idle_timeout;
        if (!stale && opt_.test_before_acquire) {
          lock.unlock();
          stale = !s->still_open();
          lock.lock();
        }
        if (stale) {
          --total_;
          lock.unlock();
          s.reset();
          lock.lock();
          continue;
        }
        return PooledSession(shared_from_this(), std::move(s));
      }
      if (total_ < opt_.max_connections) {
        ++total_;
        lock.unlock();
        auto s = Session::open(url_, deadline, seen_, disk_);
        lock.lock();
        if (!s) {
          --total_;
          cv_.notify_one();
          return tl::unexpected(s.error());
        }
        return PooledSession(shared_from_this(), std::move(*s));
      }
      if (cv_.wait_until(lock, deadline) == std::cv_status::timeout && idle_.empty() && total_ >= opt_.max_connections)
        return tl::unexpected(DbErr::timeout());
    }
  }

  void release(std::unique_ptr<Session> s) {
    std::lock_guard lock(mu_);
    if (s && s->usable()) {
      idle_.push_back(std::move(s));
    } else {
      --total_;
      s.reset();
    }
    cv_.notify_one();
  }

  std::size_t total() const {
    std::lock_guard lock(mu_);
    return total_;
  }

 private:
  std::string url_;
  PoolOptions opt_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::unique_ptr<Session>> idle_;
  std::size_t total_ = 0;
  std::shared_ptr<session::SeenTexts> seen_ = std::make_shared<session::SeenTexts>();
  std::shared_ptr<session::FullDisk> disk_;
};

PooledSession::PooledSession(std::shared_ptr<Pool> pool, std::unique_ptr<Session> s)
    : pool_(std::move(pool)), s_(std::move(s)) {}

PooledSession::~PooledSession() {
  if (pool_ && s_) pool_->release(std::move(s_));
}

tl::expected<DatabaseConnection, DbErr> DatabaseConnection::open(const std::string& url, PoolOptions options) {
  if (!url_scheme_ok(url))
    return tl::unexpected(DbErr::conn("unsupported database URL scheme (expected postgres or postgresql)"));
  char* err = nullptr;
  PQconninfoOption* parsed = PQconninfoParse(url.c_str(), &err);
  if (!parsed) {
    std::string m = err ? trimmed(err) : "invalid database URL";
    if (err) PQfreemem(err);
    return tl::unexpected(DbErr::conn(hide_password(m, url)));
  }
  PQconninfoFree(parsed);
  DatabaseConnection db;
  db.pool_ = std::make_shared<Pool>(url, options);
  // Not lazy: the first connection must open before the handle is handed out.
  auto first = db.pool_->acquire();
  if (!first) {
    auto e = first.error();
    e.message = hide_password(e.message, url);
    return tl::unexpected(e);
  }
  return db;
}

tl::expected<PooledSession, DbErr> DatabaseConnection::acquire() const {
  if (!pool_) return tl::unexpected(DbErr::conn("connection handle not initialised"));
  return pool_->acquire();
}

tl::expected<pg::Result, DbErr> DatabaseConnection::query(const std::string& sql, const pg::Params& params) const {
  auto s = acquire();
  if (!s) return tl::unexpected(s.error());
  return (*s)->query(sql, params);
}

tl::expected<pg::Result, DbErr> DatabaseConnection::read(const std::string& sql, const pg::Params& params) const {
  {
    auto s = acquire();
    if (!s) return tl::unexpected(s.error());
    auto r = (*s)->query(sql, params);
    if (r || r.error().kind != DbErrKind::Conn) return r;
  }
  return query(sql, params);
}

tl::expected<PooledSession, DbErr> DatabaseConnection::begun() const {
  for (int attempt = 0;; ++attempt) {
    auto s = acquire();
    if (!s) return tl::unexpected(s.error());
    auto b = (*s)->execute("BEGIN");
    if (b) return s;
    if (attempt > 0 || b.error().kind != DbErrKind::Conn) return tl::unexpected(b.error());
  }
}

tl::expected<void, DbErr> DatabaseConnection::execute(const std::string& sql) const {
  auto s = acquire();
  if (!s) return tl::unexpected(s.error());
  return (*s)->execute(sql);
}

std::size_t DatabaseConnection::open_sessions() const { return pool_ ? pool_->total() : 0; }

std::string mask_url(const std::string& url) {
  auto scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  auto start = scheme + 3;
  auto slash = url.find_first_of("/?#", start);
  auto at = url.rfind('@', slash == std::string::npos ? std::string::npos : slash);
  if (at == std::string::npos || at < start) return url;
  auto colon = url.find(':', start);
  if (colon == std::string::npos || colon > at) return url;
  return url.substr(0, colon + 1) + "***" + url.substr(at);
}

}  // namespace seaorm_db
