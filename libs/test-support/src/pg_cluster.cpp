/*
 * Runs a private PostgreSQL server for tests in a temporary folder that holds its data, logs and
 * socket. The constructor runs initdb and starts the server on a free loopback port; tests then
 * create databases and reach them by url, and the helpers send their SQL through query_one. Server
 * programs go through run_program, under the postgres system user when the tests run as root. The
 * port, secret and running flag in Impl tie the calls together: stop_server keeps the data for
 * start_server, while Impl::stop deletes the folder.
 */
#include "test_support/pg_cluster.hpp"

#include "run_program.hpp"
#include "utils/loopback_port.hpp"

#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>
#include <libpq-fe.h>

namespace fs = std::filesystem;

namespace test_support {
namespace {

fs::path server_bin_dir() {
  for (const char* candidate :
       {"/usr/lib/postgresql/15/bin", "/usr/lib/postgresql/16/bin", "/usr/lib/postgresql/17/bin"})
    if (fs::exists(fs::path(candidate) / "pg_ctl")) return candidate;
  throw std::runtime_error("PostgreSQL server programs not found (install postgresql-15)");
}

std::string random_token(size_t n) {
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device rd;
  std::string out;
  // sizeof counts the terminating NUL, so the divisor is 36 and the index stays within the letters
  // and digits.
  for (size_t i = 0; i < n; ++i) out += kAlphabet[rd() % (sizeof kAlphabet - 1)];
  return out;
}

// PostgreSQL refuses to run as root: the server programs then run as this system user.
const passwd* server_user() {
  // Null tells give_to and run_program to stay with the current user.
  if (::geteuid() != 0) return nullptr;
  const passwd* pw = ::getpwnam("postgres");
  if (pw == nullptr) throw std::runtime_error("running as root but there is no 'postgres' system user");
  return pw;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void give_to(const fs::path& p, const passwd* user) {
  if (user != nullptr && ::chown(p.c_str(), user->pw_uid, user->pw_gid) != 0)
    throw std::runtime_error("cannot hand " + p.string() + " to the server user");
}

}  // namespace

struct PgCluster::Impl {
  fs::path root;
  fs::path data;
  fs::path log;
  fs::path bin;
  const passwd* user = nullptr;
  std::string superuser = "velmora_test";
  std::string secret = random_token(24);
  int port = 0;
  bool running = false;
  std::atomic<int> counter{0};
  std::string settings;  // server settings beyond the common ones

  // Starts the server on `port`; false when it did not come up.
  bool start() {
    // The extra settings need a leading space, since they are appended straight after
    // max_connections=200.
    const std::string options = fmt::format(
        "-c listen_addresses=127.0.0.1 -p {} -c unix_socket_directories={} -c fsync=off -c max_connections=200{}", port,
        root.string(), settings);
    running = run_program({(bin / "pg_ctl").string(), "-D", data.string(), "-o", options, "-l",
                           (root / "postgres.log").string(), "-w", "-t", "60", "start"},
                          log, user) == 0;
    return running;
  }

  // Takes the server down and deletes its folder for good. An immediate stop skips the shutdown
  // checkpoint, which would be wasted on data about to vanish.
  void stop() {
    if (running)
      run_program({(bin / "pg_ctl").string(), "-D", data.string(), "-m", "immediate", "-w", "stop"}, log, user);
    running = false;
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

PgCluster::PgCluster() : PgCluster(fs::path()) {}

PgCluster::PgCluster(const fs::path& wal_folder) : impl_(std::make_unique<Impl>()) {
  auto& d = *impl_;
  d.bin = server_bin_dir();
  d.user = server_user();
  std::string tmpl = (fs::temp_directory_path() / "velmora-pg-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  d.root = tmpl;
  d.data = d.root / "data";
  d.log = d.root / "server.log";
  // mkdtemp makes the folder accessible to its owner alone, so the server user must own it before
  // initdb can create data inside.
  give_to(d.root, d.user);
  const fs::path pwfile = d.root / "pwfile";
  {
    // The temporary stream is closed at the end of this statement, so the secret is in the file
    // before initdb reads it.
    std::ofstream(pwfile) << d.secret << "\n";
    ::chmod(pwfile.c_str(), 0600);
    give_to(pwfile, d.user);
  }
  std::vector<std::string> initdb = {(d.bin / "initdb").string(),
                                     "-D",
                                     d.data.string(),
                                     "-U",
                                     d.superuser,
                                     "--pwfile=" + pwfile.string(),
                                     "-A",
                                     "scram-sha-256",
                                     "-E",
                                     "UTF8",
                                     "--locale=C",
                                     "--no-sync"};
  if (!wal_folder.empty()) {
    // Small segments, and nothing but the clients' statements writing to the log: a
    // filled disk is met by the next write that needs a segment.
    fs::permissions(wal_folder.parent_path(), fs::perms::others_exec, fs::perm_options::add);
    give_to(wal_folder, d.user);
    initdb.insert(initdb.end(), {"--waldir=" + (wal_folder / "pg_wal").string(), "--wal-segsize=1"});
    // Minimal WAL rules out WAL senders, and the server would refuse to start with their default
    // above 0. min_wal_size must be at least two segments, here 2 x 1 MB.
    d.settings = " -c wal_level=minimal -c max_wal_senders=0 -c autovacuum=off -c min_wal_size=2MB";
  }
  try {
    if (run_program(initdb, d.log, d.user) != 0) throw std::runtime_error("initdb failed:\n" + read_file(d.log));
    fs::remove(pwfile);
    // A port can be taken between probing and binding: try a few.
    for (int attempt = 0; attempt < 5 && !d.running; ++attempt) {
      d.port = utils::free_loopback_port();
      d.start();
    }
    if (!d.running) throw std::runtime_error("pg_ctl start failed:\n" + read_file(d.root / "postgres.log"));
  } catch (...) {
    // The destructor does not run when this constructor throws, so the server and its folder are
    // cleared here.
    d.stop();
    throw;
  }
}

PgCluster::~PgCluster() { impl_->stop(); }

// Starts the cluster on the first call and hands the same one to later callers in the process; it
// stops when static objects are destroyed at exit.
PgCluster& PgCluster::shared() {
  static PgCluster cluster;
  return cluster;
}

int PgCluster::port() const { return impl_->port; }
const std::string& PgCluster::data_dir() const { return impl_->data.native(); }
const std::string& PgCluster::user() const { return impl_->superuser; }
const std::string& PgCluster::password() const { return impl_->secret; }

std::string PgCluster::url(const std::string& database) const {
  return fmt::format("postgres://{}:{}@127.0.0.1:{}/{}", impl_->superuser, impl_->secret, impl_->port, database);
}

void PgCluster::restart() {
  auto& d = *impl_;
  // Started again with the options of the first start, which pg_ctl keeps.
  if (run_program({(d.bin / "pg_ctl").string(), "-D", d.data.string(), "-m", "fast", "-l",
                   (d.root / "postgres.log").string(), "-w", "-t", "60", "restart"},
                  d.log, d.user) != 0)
    throw std::runtime_error("pg_ctl restart failed:\n" + read_file(d.root / "postgres.log"));
}

// Unlike Impl::stop, this keeps the folder, so start_server can bring the same data back on the
// same port.
void PgCluster::stop_server() {
  auto& d = *impl_;
  if (run_program({(d.bin / "pg_ctl").string(), "-D", d.data.string(), "-m", "fast", "-w", "-t", "60", "stop"}, d.log,
                  d.user) != 0)
    throw std::runtime_error("pg_ctl stop failed:\n" + read_file(d.root / "postgres.log"));
  d.running = false;
}

void PgCluster::start_server() {
  if (!impl_->start()) throw std::runtime_error("pg_ctl start failed:\n" + read_file(impl_->root / "postgres.log"));
}

std::string PgCluster::create_database(const std::string& name) {
  // An empty name gives one made of the process id and a counter: process 4711 gets test_4711_0,
  // then test_4711_1.
  std::string db = name.empty() ? fmt::format("test_{}_{}", ::getpid(), impl_->counter++) : name;
  for (char c : db)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_'))
      throw std::invalid_argument("database names are letters, digits and '_' only");
  // The quotes keep capitals as given. CREATE DATABASE cannot run in a transaction block, so it
  // goes alone in its own call.
  query_one("CREATE DATABASE \"" + db + "\"");
  return url(db);
}

void PgCluster::create_tablespace(const std::string& name, const std::filesystem::path& folder) {
  // The server's user owns the folder and may pass through the one above it.
  fs::permissions(folder.parent_path(), fs::perms::others_exec, fs::perm_options::add);
  give_to(folder, impl_->user);
  query_one("CREATE TABLESPACE \"" + name + "\" LOCATION '" + folder.string() + "'");
}

// Gives 0 when no such process is listed. The check on the characters is what lets the type stand
// unescaped inside the SQL literal.
int PgCluster::process_of(const std::string& backend_type) const {
  for (char c : backend_type)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == ' '))
      throw std::invalid_argument("backend types are letters, digits and spaces only");
  const std::string pid =
      query_one("SELECT pid FROM pg_stat_activity WHERE backend_type = '" + backend_type + "' LIMIT 1");
  return pid.empty() ? 0 : std::stoi(pid);
}

// Each call opens and closes its own connection, so session settings and temporary tables do not
// carry over to the next. The result is the first column of the first row, or an empty string for
// no rows, for a NULL and for a command without a result.
std::string PgCluster::query_one(const std::string& sql, const std::string& database) const {
  PGconn* conn = PQconnectdb(url(database).c_str());
  if (PQstatus(conn) != CONNECTION_OK) {
    // Copied first, since PQfinish frees the message; a failed connection must be finished too.
    std::string error = PQerrorMessage(conn);
    PQfinish(conn);
    throw std::runtime_error("connect failed: " + error);
  }
  PGresult* res = PQexec(conn, sql.c_str());
  const auto status = PQresultStatus(res);
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
    std::string error = PQresultErrorMessage(res);
    PQclear(res);
    PQfinish(conn);
    throw std::runtime_error("query failed: " + error);
  }
  std::string value =
      (status == PGRES_TUPLES_OK && PQntuples(res) > 0 && PQnfields(res) > 0) ? PQgetvalue(res, 0, 0) : "";
  PQclear(res);
  PQfinish(conn);
  return value;
}

}  // namespace test_support
