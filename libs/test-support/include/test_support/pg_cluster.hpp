#pragma once
// A throwaway PostgreSQL 15 cluster for tests: initdb + pg_ctl into a temporary folder,
// listening on a free loopback port. When the tests run as root the server runs as the
// unprivileged "postgres" system user, since PostgreSQL refuses root. Removed on
// destruction (and at process exit for the shared instance).
#include <filesystem>
#include <memory>
#include <string>

namespace test_support {

class PgCluster {
 public:
  // Starts a new cluster; throws std::runtime_error with the server's log on failure.
  PgCluster();
  // The same with the write-ahead log in `wal_folder` (an empty folder, e.g. a
  // SmallDisk's), handed to the server's user, in segments of 1 MiB.
  explicit PgCluster(const std::filesystem::path& wal_folder);
  ~PgCluster();
  PgCluster(const PgCluster&) = delete;
  PgCluster& operator=(const PgCluster&) = delete;

  // One cluster per test binary, started on first use and removed at exit.
  static PgCluster& shared();

  int port() const;
  const std::string& data_dir() const;
  // Superuser and its password (the connection needs one: auth is scram over TCP).
  const std::string& user() const;
  const std::string& password() const;
  // "postgres://user:password@127.0.0.1:port/<database>"
  std::string url(const std::string& database = "postgres") const;
  // Creates a fresh empty database (unique name when `name` is empty) and returns its URL.
  std::string create_database(const std::string& name = "");
  // Stops the server, ending every session, and starts it again on the same port.
  void restart();
  // Stops the server, ending every session; connections are refused until `start_server`
  // starts it again on the same port.
  void stop_server();
  void start_server();
  // Creates tablespace `name` in `folder` (an empty folder, e.g. a SmallDisk's), handed to
  // the server's user, so that a test can put tables on a disk of its own.
  void create_tablespace(const std::string& name, const std::filesystem::path& folder);
  // The pid of the server's process of `backend_type` as pg_stat_activity names it
  // ("walwriter", "checkpointer"), for a test that holds or kills it: one of them killed
  // makes the server end every session and recover from its write-ahead log. Throws
  // while the server does not answer, 0 when it has no such process.
  int process_of(const std::string& backend_type) const;
  // Runs SQL on a database and returns the first column of the first row ("" when none).
  std::string query_one(const std::string& sql, const std::string& database = "postgres") const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace test_support
