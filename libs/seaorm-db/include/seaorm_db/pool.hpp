#pragma once
// A small thread-safe pool of PostgreSQL sessions behind one cheap, copyable handle.
// Calls block; callers on an asynchronous runtime run them on its blocking pool.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "seaorm_db/error.hpp"
#include "seaorm_db/pg/result.hpp"

struct pg_conn;

namespace seaorm_db {

namespace session {
class FullDisk;
class SeenTexts;
class StatementCache;
}  // namespace session

struct PoolOptions {
  std::size_t max_connections = 20;
  std::size_t min_connections = 0;
  // Longest wait for a pooled connection, opening a new one included.
  std::chrono::milliseconds acquire_timeout{2000};
  std::chrono::minutes idle_timeout{10};
  std::chrono::minutes max_lifetime{30};
  // Before a handout, a session the server has closed or written to while it sat idle
  // (a terminated backend, a restart) is seen without a round trip and replaced; one with
  // unexplained input waiting is pinged first.
  bool test_before_acquire = true;
  // The data folder of the database server, when this program runs it: while the server
  // does not answer, no room left there tells that its disk is full (see
  // `DbErr::full_disk`).
  std::filesystem::path server_data_folder;
};

// One open session, started with DateStyle "ISO, MDY", client_encoding UTF8, TimeZone UTC.
class Session {
 public:
  using Clock = std::chrono::steady_clock;
  // `seen`: the texts the other sessions of its pool have run; `disk`: what they learnt
  // of a full disk of the server.
  static tl::expected<std::unique_ptr<Session>, DbErr> open(const std::string& url, Clock::time_point deadline,
                                                            std::shared_ptr<session::SeenTexts> seen = nullptr,
                                                            std::shared_ptr<session::FullDisk> disk = nullptr);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // With parameters: one statement, bound; a text that comes again is prepared once on
  // this session and then only bound, so the server parses and plans it no more. A
  // migration run drops every session's prepared statements; a schema changed from
  // elsewhere fails a prepared statement inside a transaction only (outside one it runs
  // again as it stands). Without parameters: the text is sent as it stands (it may hold
  // several statements).
  tl::expected<pg::Result, DbErr> query(const std::string& sql, const pg::Params& params = {});
  tl::expected<void, DbErr> execute(const std::string& sql);
  // A correctly quoted SQL string literal, for the few statements that take no parameters.
  std::string quote_literal(const std::string& text) const;
  // Open, outside any transaction, and holding no buffers grown for a very large
  // statement or result: the driver never shrinks them, so a session that carried a
  // large document's content would keep that much for the rest of its life in the pool.
  bool usable() const;
  bool ping();
  // No round trip when nothing arrived while the session sat idle; input found waiting
  // (an end of file, or the error a server sends before it closes) is read, and a session
  // still open after it is pinged.
  bool still_open();

  Clock::time_point created_at;
  Clock::time_point last_used;

 private:
  explicit Session(pg_conn* c);
  pg_result* run_bound(const std::string& sql, const std::vector<const char*>& values);
  pg_conn* conn_;
  std::unique_ptr<session::StatementCache> statements_;
  std::shared_ptr<session::SeenTexts> seen_;
  std::shared_ptr<session::FullDisk> disk_;
  bool unsettled_ = false;  // left by a round trip that did not end cleanly
  bool swollen_ = false;    // carried a statement or result beyond kLargestKeptMessage
};

class Pool;

// A session borrowed from the pool; it goes back (or is dropped when broken) on destruction.
class PooledSession {
 public:
  PooledSession(std::shared_ptr<Pool> pool, std::unique_ptr<Session> s);
  PooledSession(PooledSession&&) noexcept = default;
  PooledSession& operator=(PooledSession&&) = delete;
  ~PooledSession();
  Session* operator->() const { return s_.get(); }
  Session& operator*() const { return *s_; }

 private:
  std::shared_ptr<Pool> pool_;
  std::unique_ptr<Session> s_;
};

class DatabaseConnection {
 public:
  DatabaseConnection() = default;
  // Checks the URL (scheme postgres/postgresql, parseable) before any network access,
  // then opens one connection within the acquire time-out.
  static tl::expected<DatabaseConnection, DbErr> open(const std::string& url, PoolOptions options = {});

  tl::expected<PooledSession, DbErr> acquire() const;
  tl::expected<pg::Result, DbErr> query(const std::string& sql, const pg::Params& params = {}) const;
  // For a statement that changes nothing: when its session breaks under it (the server
  // ended the backend between the handout and the statement), it runs once more on a
  // fresh session. Never for a write, which may have run before the break.
  tl::expected<pg::Result, DbErr> read(const std::string& sql, const pg::Params& params = {}) const;
  tl::expected<void, DbErr> execute(const std::string& sql) const;

  // Runs `body` between BEGIN and COMMIT on one session; an error rolls back. A session
  // that breaks on BEGIN (which changes nothing) is replaced once.
  template <class T>
  tl::expected<T, DbErr> transaction(const std::function<tl::expected<T, DbErr>(Session&)>& body) const {
    auto s = begun();
    if (!s) return tl::unexpected(s.error());
    auto r = body(**s);
    if (!r) {
      (void)(*s)->execute("ROLLBACK");
      return r;
    }
    if (auto c = (*s)->execute("COMMIT"); !c) return tl::unexpected(c.error());
    return r;
  }

  bool valid() const { return static_cast<bool>(pool_); }
  // Same pool <=> same handle identity.
  const void* identity() const { return pool_.get(); }
  std::size_t open_sessions() const;

 private:
  tl::expected<PooledSession, DbErr> begun() const;
  std::shared_ptr<Pool> pool_;
};

// The URL with its password shown as "***".
std::string mask_url(const std::string& url);

}  // namespace seaorm_db
