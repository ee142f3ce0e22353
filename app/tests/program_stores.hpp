#pragma once
// The stores of a running program as a test reaches them from outside: the database
// and the vector server (program_vectors.hpp) where their own records in the data folder
// say they listen, with the secrets the program wrote there.
#include <libpq-fe.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <utility>

#include "program_runner.hpp"
#include "program_vectors.hpp"

namespace program_test {

// How to reach the program's database: the port its server listens on and the
// superuser password.
struct DatabaseAccess {
  std::string port, password;
};

// What the env file's DATABASE_URL says: the port the program probed and wrote at its
// start, and the password. Its server may listen elsewhere (another program took the
// port first).
inline DatabaseAccess env_database(const Home& home) {
  const std::string env = read_file(home.data() / "env");
  std::smatch m;
  if (!std::regex_search(env, m, std::regex("DATABASE_URL=postgres://postgres:([^@]*)@127\\.0\\.0\\.1:(\\d+)/")))
    return {};
  return {m[2].str(), m[1].str()};
}

// The port the program's database server listens on, from the server's own record in
// its data folder (the fourth line of postmaster.pid); empty while no server runs there.
inline std::string running_database_port(const Home& home) {
  std::ifstream record(home.pg_data() / "postmaster.pid");
  std::string line;
  for (int i = 0; i < 4 && std::getline(record, line); ++i) {}
  if (!record || line.empty() || line.find_first_not_of("0123456789") != std::string::npos) return {};
  return line;
}

// The password from the env file, the port from the running server: never the env
// file's port, which stays as written when the program moves its server.
inline DatabaseAccess database_access(const Home& home) {
  return {running_database_port(home), env_database(home).password};
}

// One connection to a database of the program, kept for repeated looks: a watcher that
// polls opens no connection (with its password check and server process) per look.
class ProgramDatabase {
 public:
  ProgramDatabase(const Home& home, std::string database) : home_(home), database_(std::move(database)) {}
  ProgramDatabase(const ProgramDatabase&) = delete;
  ProgramDatabase& operator=(const ProgramDatabase&) = delete;
  ~ProgramDatabase() {
    if (conn_) PQfinish(conn_);
  }

  // The first value of the first row of `query`; nullopt when the query fails (the
  // connection is opened again at the next look if it was lost).
  std::optional<std::string> value(const std::string& query) {
    if (conn_ && PQstatus(conn_) != CONNECTION_OK) {
      PQfinish(conn_);
      conn_ = nullptr;
    }
    if (!conn_) {
      const auto access = database_access(home_);
      const char* keys[] = {"host", "port", "user", "password", "dbname", "connect_timeout", nullptr};
      const char* values[] = {"127.0.0.1", access.port.c_str(), "postgres", access.password.c_str(),
                              database_.c_str(), "10", nullptr};
      conn_ = PQconnectdbParams(keys, values, 0);
      if (PQstatus(conn_) != CONNECTION_OK) return std::nullopt;
    }
    std::optional<std::string> out;
    PGresult* result = PQexec(conn_, query.c_str());
    if (PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) > 0) out = PQgetvalue(result, 0, 0);
    PQclear(result);
    return out;
  }

 private:
  const Home& home_;
  std::string database_;
  PGconn* conn_ = nullptr;
};

// The first value of the first row of `query` in `database`; nullopt when the query fails.
inline std::optional<std::string> sql_value(const Home& home, const std::string& database, const std::string& query) {
  return ProgramDatabase(home, database).value(query);
}

}  // namespace program_test
