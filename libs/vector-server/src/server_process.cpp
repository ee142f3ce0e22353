/*
 * Runs a vector server as a child process on loopback ports: writes its configuration, forks and
 * executes the binary, then polls until both ports accept connections. The process id ties the
 * steps together: it is positive only while there is a child to signal and reap, and stopping does
 * nothing otherwise. Every failure after the fork is reported with the path of the log that the
 * child's output goes to.
 */
#include "vector_server/server_process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "utils/loopback_port.hpp"

namespace vector_server {

namespace {

// Completing a TCP connection is the whole test: nothing is sent, so this shows that something
// listens on the port, not which program it is.
bool port_answers(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Inside double quotes YAML reads a backslash as an escape and a quote as the end, so both get a
// backslash in front: a"b\c is written as "a\"b\\c".
std::string yaml_quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

}  // namespace

std::filesystem::path default_server_binary() {
  const char* build = std::getenv("VELMORA_BUILD_DIR");
  return std::filesystem::path(build ? build : ".") / "app" / "resources" / "qdrant";
}

tl::expected<std::unique_ptr<ServerProcess>, std::string> ServerProcess::start(const Options& options) {
  std::unique_ptr<ServerProcess> p(new ServerProcess());
  std::error_code ec;
  std::filesystem::create_directories(options.dir, ec);
  if (ec) return tl::unexpected("cannot create " + options.dir.string() + ": " + ec.message());
  // A port of 0 in the options means that a free one is picked. The HTTP port is the one that
  // gives way when both come out equal.
  p->grpc_port_ = options.grpc_port ? options.grpc_port : utils::free_loopback_port();
  p->http_port_ = options.http_port ? options.http_port : utils::free_loopback_port();
  while (p->http_port_ == p->grpc_port_) p->http_port_ = utils::free_loopback_port();
  if (!p->grpc_port_ || !p->http_port_) return tl::unexpected(std::string("no free loopback port"));

  auto config = options.dir / "config.yaml";
  {
    // The enclosing block closes the stream before the fork, so the child finds the whole file on
    // disk.
    std::ofstream out(config, std::ios::trunc);
    out << "log_level: INFO\n"
        << "storage:\n"
        << "  storage_path: " << yaml_quote((options.dir / "storage").string()) << "\n"
        << "  snapshots_path: " << yaml_quote((options.dir / "snapshot").string()) << "\n"
        << "service:\n"
        << "  grpc_port: " << p->grpc_port_ << "\n"
        << "  http_port: " << p->http_port_ << "\n";
    if (options.api_key) out << "  api_key: " << yaml_quote(*options.api_key) << "\n";
    if (!out) return tl::unexpected("cannot write " + config.string());
  }
  auto log = options.dir / "server.log";
  pid_t pid = ::fork();
  if (pid < 0) return tl::unexpected(std::string("fork failed"));
  if (pid == 0) {
    // A test or benchmark that dies must not leave its server behind.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // Appending keeps the output of earlier runs in the same directory. If the log cannot be
    // opened, the server still starts with the inherited output.
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    ::execl(options.binary.c_str(), options.binary.c_str(), "--config-path", config.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  p->pid_ = pid;
  auto deadline = std::chrono::steady_clock::now() + options.ready_timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // Checked before the ports, so that a child that died, or never got past exec, is reported at
    // once and not after the full timeout.
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      // The child has been reaped and its id may be reused, so the destructor must not signal it.
      p->pid_ = -1;
      return tl::unexpected("vector server exited during start-up; see " + log.string());
    }
    if (port_answers(p->http_port_) && port_answers(p->grpc_port_)) return p;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Returning destroys the object, whose destructor stops the child that is still running.
  return tl::unexpected("vector server not ready in time; see " + log.string());
}

ServerProcess::~ServerProcess() { stop(); }

void ServerProcess::kill_hard() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

void ServerProcess::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // 500 polls of 20 ms give the server about 10 seconds to exit by itself before it is killed.
  for (int i = 0; i < 500; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill_hard();
}

}  // namespace vector_server
