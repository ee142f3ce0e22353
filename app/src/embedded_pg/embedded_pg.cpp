#include "velmora_lib/embedded_pg.hpp"
#include "blocking/pool.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <libpq-fe.h>

#include "seaorm_db/pool.hpp"
#include "tracing/tracing.hpp"
#include "velmora_lib/install_secret.hpp"
#include "velmora_lib/lifecycle.hpp"
#include "velmora_lib/shell/pid_records.hpp"
#include "velmora_lib/utils/constants.hpp"
#include "velmora_lib/utils/moved_port.hpp"
#include "velmora_utils/listen_report.hpp"
#include "velmora_utils/port.hpp"

namespace fs = std::filesystem;
namespace asio = boost::asio;

namespace velmora_lib::embedded_pg {
namespace {

constexpr const char* kTarget = "velmora_lib::embedded_pg";
constexpr auto kProgramLimit = std::chrono::seconds(120);

bool has_url_scheme(const std::string& url) {
  return url.rfind("postgres://", 0) == 0 || url.rfind("postgresql://", 0) == 0;
}

// A text that is not a URL may be a key=value string with a password in it: not shown.
std::string masked(const std::string& url) {
  return has_url_scheme(url) ? seaorm_db::mask_url(url) : std::string("(not a postgres:// URL; not shown)");
}

std::uint16_t any_free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t len = sizeof addr;
  std::uint16_t port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  if (fd >= 0) ::close(fd);
  return port;
}

// A libpq connection to the maintenance database with the superuser.
using Conn = std::unique_ptr<PGconn, decltype(&PQfinish)>;

tl::expected<Conn, std::string> connect_admin(const Settings& s) {
  const std::string port = std::to_string(s.port);
  const char* keys[] = {"host", "port", "user", "password", "dbname", "connect_timeout", "application_name", nullptr};
  const char* values[] = {s.host.c_str(), port.c_str(), s.username.c_str(), s.password.c_str(),
                          "postgres",     "10",         "velmora",          nullptr};
  Conn conn(PQconnectdbParams(keys, values, 0), &PQfinish);
  if (!conn || PQstatus(conn.get()) != CONNECTION_OK)
    return tl::unexpected(
        fmt::format("cannot connect to the server: {}", conn ? PQerrorMessage(conn.get()) : "out of memory"));
  return conn;
}

// A cluster made when the password was fixed and known to everyone: log in with that
// one once, give the superuser this installation's password, and log in again.
tl::expected<Conn, std::string> move_off_former_password(const Settings& s) {
  Settings former = s;
  former.password = kFormerFixedPassword;
  auto first = connect_admin(s);
  if (s.password == kFormerFixedPassword) return first;
  auto conn = connect_admin(former);
  if (!conn) return first;
  std::unique_ptr<char, decltype(&PQfreemem)> verifier(
      PQencryptPasswordConn(conn->get(), s.password.c_str(), s.username.c_str(), "scram-sha-256"), &PQfreemem);
  if (!verifier) return tl::unexpected(fmt::format("cannot encrypt the new password: {}", PQerrorMessage(conn->get())));
  std::unique_ptr<char, decltype(&PQfreemem)> role(
      PQescapeIdentifier(conn->get(), s.username.c_str(), s.username.size()), &PQfreemem);
  std::unique_ptr<char, decltype(&PQfreemem)> literal(
      PQescapeLiteral(conn->get(), verifier.get(), std::strlen(verifier.get())), &PQfreemem);
  if (!role || !literal) return tl::unexpected(std::string(PQerrorMessage(conn->get())));
  std::unique_ptr<PGresult, decltype(&PQclear)> r(
      PQexec(conn->get(), fmt::format("ALTER ROLE {} PASSWORD {}", role.get(), literal.get()).c_str()), &PQclear);
  if (PQresultStatus(r.get()) != PGRES_COMMAND_OK)
    return tl::unexpected(fmt::format("cannot change the former superuser password: {}", PQerrorMessage(conn->get())));
  TRACE_WARN(kTarget, "the database superuser had the former fixed password; it now has this installation's own");
  return connect_admin(s);
}

// A refused login named by the settings that give it: the superuser password is
// EMBEDDED_PG_PASSWORD's (else this installation's own), and DATABASE_URL names the server.
std::string with_login_settings(std::string error, const Settings& s, const fs::path& password_file) {
  if (error.find("password authentication failed") == std::string::npos) return error;
  while (!error.empty() && std::isspace(static_cast<unsigned char>(error.back()))) error.pop_back();
  const bool set = std::getenv(kPasswordSetting) != nullptr;
  return error + fmt::format(
                     ". The database server at {}:{} refused user {} with the password of {}{}: set {} to the "
                     "password that user has there (a cluster keeps the password it was made with; changing the "
                     "setting does not change it), and when DATABASE_URL names a server of your own, give its URL "
                     "that password too",
                     s.host, s.port, s.username, kPasswordSetting,
                     set ? "" : " (unset: this installation's own, kept in " + password_file.string() + ")",
                     kPasswordSetting);
}

tl::expected<bool, std::string> database_exists(PGconn* conn, const std::string& name) {
  const char* params[] = {name.c_str()};
  std::unique_ptr<PGresult, decltype(&PQclear)> r(
      PQexecParams(conn, "SELECT 1 FROM pg_database WHERE datname = $1", 1, nullptr, params, nullptr, nullptr, 0),
      &PQclear);
  if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) return tl::unexpected(std::string(PQerrorMessage(conn)));
  return PQntuples(r.get()) > 0;
}

tl::expected<void, std::string> create_database(PGconn* conn, const std::string& name) {
  std::unique_ptr<char, decltype(&PQfreemem)> quoted(PQescapeIdentifier(conn, name.c_str(), name.size()), &PQfreemem);
  if (!quoted) return tl::unexpected(std::string(PQerrorMessage(conn)));
  std::unique_ptr<PGresult, decltype(&PQclear)> r(
      PQexec(conn, (std::string("CREATE DATABASE ") + quoted.get()).c_str()), &PQclear);
  if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) return tl::unexpected(std::string(PQerrorMessage(conn)));
  return {};
}

// Writes the password for initdb into a file only the server user can read.
tl::expected<fs::path, std::string> write_password_file(const fs::path& path, const std::string& password,
                                                        const ServerPrograms& programs) {
  std::error_code ec;
  fs::remove(path, ec);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return tl::unexpected(fmt::format("cannot create {}: {}", path.string(), std::strerror(errno)));
  const std::string text = password + "\n";
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::fchmod(fd, 0600);
  ::close(fd);
  if (!ok) {
    fs::remove(path, ec);
    return tl::unexpected(fmt::format("cannot write {}", path.string()));
  }
  if (auto r = programs.hand_over(path, false); !r) {
    fs::remove(path, ec);
    return tl::unexpected(r.error());
  }
  return path;
}

tl::expected<void, std::string> initialise_cluster(const Settings& s, const ServerPrograms& programs,
                                                   std::stop_token stop) {
  std::error_code ec;
  fs::create_directories(s.data_dir, ec);
  if (ec) return tl::unexpected(fmt::format("cannot create {}: {}", s.data_dir.string(), ec.message()));
  ::chmod(s.data_dir.c_str(), 0700);
  if (auto r = programs.hand_over(s.data_dir, true); !r) return r;
  if (auto r = programs.grant_traverse(s.data_dir); !r) return r;
  auto pwfile = write_password_file(s.data_dir.parent_path() / ".postgres_pwfile", s.password, programs);
  if (!pwfile) return tl::unexpected(pwfile.error());
  TRACE_DEBUG(kTarget, "Initializing database {}", s.data_dir.string());
  // With data checksums a damaged page is reported when it is read instead of being
  // taken as it stands (clusters made before keep what they were made with).
  auto out = programs.run("initdb",
                          {"--auth", "scram-sha-256", "--pgdata", s.data_dir.string(), "--encoding", "UTF8", "--locale",
                           "C.UTF-8", "--data-checksums", "--pwfile", pwfile->string(), "--username", s.username},
                          {}, kProgramLimit, stop);
  fs::remove(*pwfile, ec);
  if (!out) return tl::unexpected(out.error());
  if (out->status != 0) return tl::unexpected(failure_text("initdb", *out));
  TRACE_DEBUG(kTarget, "Initialized database {}", s.data_dir.string());
  return {};
}

// Brings an existing cluster into the server user's hands when needed.
tl::expected<void, std::string> prepare_existing(const Settings& s, const ServerPrograms& programs) {
  if (programs.user()) {
    struct stat st {};
    if (::stat(s.data_dir.c_str(), &st) == 0 && st.st_uid != programs.user()->uid) {
      if (auto r = programs.hand_over(s.data_dir, true); !r) return r;
    }
  }
  return programs.grant_traverse(s.data_dir);
}

// The end of the server's own log, where it says why it did not start.
std::string last_lines(const fs::path& file, std::size_t count) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    lines.push_back(std::move(line));
    if (lines.size() > count) lines.erase(lines.begin());
  }
  std::string out;
  for (const auto& line : lines) out += "\n" + line;
  return out;
}

// What the server wrote into its log from byte `offset` on: one start's own lines.
std::string log_since(const fs::path& file, std::uintmax_t offset) {
  std::ifstream in(file, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The server process on the data folder, as its pid file names it; nullopt when there is
// none or it is not running.
std::optional<std::pair<pid_t, fs::path>> server_process(const Settings& s) {
  std::ifstream in(s.data_dir / "postmaster.pid");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  pid_t pid = 0;
  try {
    pid = static_cast<pid_t>(std::stol(line));
  } catch (...) {
    return std::nullopt;
  }
  fs::path exe = shell::pid_records::exe_of(pid);
  if (exe.empty()) return std::nullopt;
  return std::pair{pid, std::move(exe)};
}

}  // namespace

std::string database_url_failure(std::string error, const std::string& url, const fs::path& password_file) {
  while (!error.empty() && std::isspace(static_cast<unsigned char>(error.back()))) error.pop_back();
  const std::string shown = masked(url);
  if (error.find("password authentication failed") != std::string::npos) {
    const bool set = std::getenv(kPasswordSetting) != nullptr;
    return fmt::format(
        "init database connection error, {}. The server refused the password of DATABASE_URL ({}): give DATABASE_URL "
        "the password of {}{}, which the program's own database server was made with, or the password of your own "
        "server's user; or leave DATABASE_URL unset to use the program's own server",
        error, shown, kPasswordSetting,
        set ? "" : " (unset: this installation's own, kept in " + password_file.string() + ")");
  }
  return fmt::format(
      "init database connection error, {}. Check DATABASE_URL ({}): it must name a PostgreSQL server that runs and "
      "takes its user and password; or leave DATABASE_URL unset to use the program's own server",
      error, shown);
}

tl::expected<std::string, std::string> superuser_password(const velmora_utils::AppHandle& app) {
  return install_secret(app, kPasswordSetting, kPasswordFile);
}

std::string url_encoded(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') out += static_cast<char>(c);
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

tl::expected<Settings, std::string> Settings::from_url(const std::string& url) {
  const bool scheme_ok = has_url_scheme(url);
  char* error = nullptr;
  PQconninfoOption* options = scheme_ok ? PQconninfoParse(url.c_str(), &error) : nullptr;
  if (options == nullptr) {
    if (error) PQfreemem(error);
    return tl::unexpected("can not parse database url " + masked(url));
  }
  Settings s;
  s.url = url;
  bool port_ok = true;
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (o->val == nullptr || *o->val == '\0') continue;
    const std::string key = o->keyword;
    if (key == "host") s.host = o->val;
    else if (key == "user") s.username = o->val;
    else if (key == "password") s.password = o->val;
    else if (key == "port") {
      char* end = nullptr;
      const long p = std::strtol(o->val, &end, 10);
      port_ok = end != nullptr && *end == '\0' && p >= 0 && p <= 65535;
      s.port = static_cast<std::uint16_t>(p);
    }
  }
  PQconninfoFree(options);
  if (!port_ok) return tl::unexpected("can not parse database url " + masked(url));
  return s;
}

std::string Settings::debug_text() const {
  return fmt::format(
      "Settings {{\n    url: {},\n    host: {},\n    port: {},\n    username: {},\n    password: ***,\n"
      "    installation_dir: {},\n    data_dir: {},\n    temporary: {},\n    version: {},\n}}",
      masked(url), host, port, username, installation_dir.string(), data_dir.string(), temporary, version);
}

asio::awaitable<tl::expected<EmbeddedPg, error::VelmoraError>> EmbeddedPg::init(fs::path data_dir,
                                                                                fs::path installation_dir,
                                                                                fs::path records_dir,
                                                                                std::string password,
                                                                                std::stop_token stop) {
  using error::VelmoraError;
  std::string url;
  if (const char* v = std::getenv("DATABASE_URL"); v != nullptr) {
    url = v;
  } else {
    url =
        fmt::format("postgresql://postgres:{}@localhost:{}", url_encoded(password), utils::constants::POSTGRES_PORT());
  }
  TRACE_INFO(kTarget, "Installing PostgreSQL Settings with url {}", masked(url));
  auto settings = Settings::from_url(url);
  if (!settings) lifecycle::fatal(settings.error());
  TRACE_INFO(kTarget, "will install pg to {}", installation_dir.string());
  settings->installation_dir = installation_dir;
  settings->password = password;
  settings->temporary = false;
  settings->data_dir = data_dir;

  auto programs = ServerPrograms::locate();
  if (!programs) co_return tl::unexpected(VelmoraError::init_database(programs.error()));
  // The system's programs stand in for an unpacked archive.
  settings->installation_dir = programs->bin_dir().parent_path();
  settings->version = settings->installation_dir.filename().string();
  TRACE_DEBUG(kTarget, "Embedded Postgres Settings: {}", settings->debug_text());

  EmbeddedPg pg;
  pg.shared_ = std::make_shared<Shared>();
  pg.shared_->settings = *settings;
  pg.shared_->programs = *programs;
  pg.shared_->records_dir = records_dir;
  const Settings& s = pg.shared_->settings;

  TRACE_INFO(kTarget, "Installing PostgreSQL");
  auto install = [&]() -> tl::expected<void, std::string> {
    if (fs::exists(s.data_dir / "postgresql.conf")) return prepare_existing(s, *programs);
    return initialise_cluster(s, *programs, stop);
  };
  auto setup = co_await blocking::run(install);
  if (!setup) co_return tl::unexpected(VelmoraError::init_database(setup.error()));

  TRACE_INFO(kTarget, "Starting PostgreSQL");
  // From here on a start that ends early (a failure, a stop) stops the server this one
  // began, even when the start was cut short before it could say so.
  lifecycle::on_abnormal_end([pg] {
    if (pg.running()) (void)pg.stop();
  });
  if (pg.shared_->settings.port == 0) pg.shared_->settings.port = any_free_port();
  const std::uint16_t named_port = pg.shared_->settings.port;
  using velmora_utils::port::StartFailure;
  velmora_utils::port::StartOn start_on = [&](const std::vector<velmora_utils::port::ServerPort>& ports)
      -> asio::awaitable<tl::expected<void, StartFailure>> {
    const std::uint16_t port = ports.front().port;
    auto once = [&]() -> tl::expected<void, StartFailure> {
      pg.shared_->settings.port = port;
      const fs::path log = s.data_dir / "start.log";
      std::error_code ec;
      const auto logged_before = fs::exists(log, ec) ? fs::file_size(log, ec) : 0;
      auto started = pg.start_server(stop);
      if (started) return {};
      // The server says so in its log; it has one port, which is then the one taken.
      const bool taken = velmora_utils::port::says_port_taken(log_since(log, ec ? 0 : logged_before));
      return tl::unexpected(StartFailure{started.error(), taken ? std::optional(port) : std::nullopt});
    };
    co_return co_await blocking::run(once);
  };
  const std::vector<velmora_utils::port::ServerPort> ports{{"PostgreSQL", named_port}};
  auto started = co_await velmora_utils::port::start_on_free_ports(ports, start_on);
  if (!started) co_return tl::unexpected(VelmoraError::start_database(started.error()));
  if (stop.stop_requested())
    co_return tl::unexpected(VelmoraError::start_database(std::string("PostgreSQL") + kStoppedText));
  if (const std::uint16_t port = started->front().port; port != named_port) {
    pg.shared_->settings.url = utils::with_moved_port(s.url, named_port, port);
    utils::follow_moved_database(named_port, port);
  }

  auto create_databases = [&]() -> tl::expected<void, std::string> {
    auto conn = connect_admin(s);
    if (!conn) conn = move_off_former_password(s);
    if (!conn) return tl::unexpected(with_login_settings(conn.error(), s, s.data_dir.parent_path() / kPasswordFile));
    for (const char* name : {"velmora", "apalis"}) {
      auto exists = database_exists(conn->get(), name);
      if (!exists) return tl::unexpected(exists.error());
      if (!*exists) {
        TRACE_INFO(kTarget, "database {} not exists, will create", name);
        if (auto created = create_database(conn->get(), name); !created) return created;
      } else {
        TRACE_INFO(kTarget, "database {} already exists, will not create", name);
      }
    }
    return {};
  };
  auto ensure = co_await blocking::run(create_databases);
  if (!ensure) {
    (void)pg.stop();  // releasing the handle stops the server it started
    co_return tl::unexpected(VelmoraError::init_database(ensure.error()));
  }
  co_return pg;
}

tl::expected<void, std::string> EmbeddedPg::start_server(std::stop_token stop) const {
  const Settings& s = shared_->settings;
  TRACE_DEBUG(kTarget, "Starting database {}", s.data_dir.string());
  // Loopback only, durable writes, no socket file (connections go over TCP).
  const std::string options = fmt::format("-p {} -c listen_addresses=127.0.0.1 -c unix_socket_directories=''", s.port);
  auto started = shared_->programs.run(
      "pg_ctl",
      {"start", "--pgdata", s.data_dir.string(), "--wait", "--log", (s.data_dir / "start.log").string(), "-o", options},
      {{"PGDATABASE", ""}}, kProgramLimit, stop);
  std::string start_error;
  if (!started) start_error = started.error();
  else if (started->status != 0) start_error = failure_text("pg_ctl", *started);
  if (!start_error.empty()) {
    if (start_error.find("another server might be running") == std::string::npos)
      return tl::unexpected(start_error + last_lines(s.data_dir / "start.log", 5));
  } else {
    TRACE_DEBUG(kTarget, "Started database {}", s.data_dir.string());
  }
  if (auto server = server_process(s)) {
    {
      std::lock_guard lock(shared_->server_mutex);
      shared_->server = *server;
    }
    // SIGQUIT is the server's immediate shutdown: it ends its workers and removes its pid file.
    shell::pid_records::record(shared_->records_dir, kRecordName, server->first, server->second, SIGQUIT);
  }
  return {};
}

bool EmbeddedPg::running() const {
  std::ifstream in(shared_->settings.data_dir / "postmaster.pid");
  long pid = 0;
  if (!(in >> pid) || pid <= 0) return false;
  // EPERM: alive, but run by the server user.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

tl::expected<void, std::string> EmbeddedPg::stop() const {
  shared_->stopping = true;
  const Settings& s = shared_->settings;
  TRACE_DEBUG(kTarget, "Stopping database {}", s.data_dir.string());
  auto out = shared_->programs.run("pg_ctl", {"stop", "--pgdata", s.data_dir.string(), "--wait", "--mode", "fast"}, {},
                                   kProgramLimit);
  if (!out || out->status != 0) {
    const std::string failure = out ? out->text : out.error();
    // pg_ctl finds the server through the pid file in its data folder: a folder removed
    // under the running server leaves it to be ended by the pid it had at its start.
    std::optional<std::pair<pid_t, fs::path>> server;
    {
      std::lock_guard lock(shared_->server_mutex);
      server = shared_->server;
    }
    if (!server || shell::pid_records::exe_of(server->first) != server->second) return tl::unexpected(failure);
    // SIGINT is the server's fast shutdown, the one pg_ctl asks for.
    if (auto ended = shell::pid_records::end_process(server->first, server->second, SIGINT, kProgramLimit); !ended)
      return tl::unexpected(failure + "\ncannot end the server's pid " + std::to_string(server->first) + ": " +
                            ended.error());
    TRACE_WARN(kTarget, "pg_ctl could not stop the server on {}; it was ended by its pid {}", s.data_dir.string(),
               server->first);
  }
  shell::pid_records::forget(shared_->records_dir, kRecordName, 0);
  TRACE_DEBUG(kTarget, "Stopped database {}", s.data_dir.string());
  return {};
}

}  // namespace velmora_lib::embedded_pg
