/*
 * Runs a redis-server on a free loopback port with a temporary folder of its own. start forks and
 * execs the program, then polls it through cli until it answers PING; stop kills and reaps it. The
 * pid in Impl carries the state: above 0 there is a child to reap, at -1 there is none. The port
 * is chosen once, so a server started again keeps its url.
 */
#include "test_support/redis_server.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "test_support/wait.hpp"
#include "utils/loopback_port.hpp"

namespace test_support {

namespace fs = std::filesystem;

struct RedisServer::Impl {
  int port = utils::free_loopback_port();
  fs::path dir;
  pid_t pid = -1;
};

RedisServer::RedisServer() : impl_(std::make_unique<Impl>()) {
  std::string tmpl = (fs::temp_directory_path() / "velmora-redis-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("no temporary folder for redis-server");
  impl_->dir = tmpl;
  start();
}

RedisServer::~RedisServer() {
  stop();
  std::error_code ec;
  fs::remove_all(impl_->dir, ec);
}

int RedisServer::port() const { return impl_->port; }
std::string RedisServer::url() const { return "redis://127.0.0.1:" + std::to_string(impl_->port); }

void RedisServer::start() {
  if (impl_->pid > 0) return;
  const std::string port = std::to_string(impl_->port);
  const std::string dir = impl_->dir.string();
  const std::string log = dir + "/redis.log";
  // Only system calls in the child: another thread's lock taken at the fork stays taken.
  impl_->pid = ::fork();
  if (impl_->pid == 0) {
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (out >= 0) {
      ::dup2(out, STDOUT_FILENO);
      ::dup2(out, STDERR_FILENO);
    }
    ::execlp("redis-server", "redis-server", "--port", port.c_str(), "--bind", "127.0.0.1", "--save", "",
             "--appendonly", "no", "--dir", dir.c_str(), "--daemonize", "no", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  bool exited = false;
  const bool answers = wait_until(
      [&] {
        if (cli("PING") == "PONG") return true;
        // A child that ended, such as with 127 when the program is missing, cuts the 10 second
        // wait short. This waitpid also reaps it.
        exited = ::waitpid(impl_->pid, nullptr, WNOHANG) == impl_->pid;
        return exited;
      },
      std::chrono::seconds(10), std::chrono::milliseconds(25));
  if (answers && !exited) return;
  // Already reaped, so stop must not signal a pid that may belong to another process by now.
  if (exited) impl_->pid = -1;
  stop();
  throw std::runtime_error("redis-server did not start (is the redis-server package installed?)");
}

// SIGKILL and disabled persistence mean that a later start begins with no data.
void RedisServer::stop() {
  if (impl_->pid <= 0) return;
  ::kill(impl_->pid, SIGKILL);
  ::waitpid(impl_->pid, nullptr, 0);
  impl_->pid = -1;
}

// The shell parses the command, so quoting follows its rules. Line ends are trimmed off: PONG plus
// a newline gives PONG. An empty result also stands for a failed popen.
std::string RedisServer::cli(const std::string& command) const {
  const std::string line = "redis-cli -h 127.0.0.1 -p " + std::to_string(impl_->port) + " " + command + " 2>/dev/null";
  std::FILE* p = ::popen(line.c_str(), "r");
  if (!p) return {};
  std::string out;
  std::array<char, 4096> buffer{};
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), p)) out.append(buffer.data(), n);
  ::pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace test_support
