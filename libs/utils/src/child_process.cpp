#include "child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace utils::process {
namespace {

constexpr std::size_t kMaxStandardError = 1 << 20;

struct Pipe {
  int read = -1, write = -1;
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
  bool open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read = fds[0];
    write = fds[1];
    return true;
  }
};

// Reads the child's errno of a failed start from the report pipe: 0 once the program
// runs (the pipe closed on exec).
int start_error(int report) {
  int error = 0;
  for (;;) {
    const ssize_t n = ::read(report, &error, sizeof error);
    if (n < 0 && errno == EINTR) continue;
    return n == static_cast<ssize_t>(sizeof error) ? error : 0;
  }
}

// The program with its standard input from /dev/null and `out`, `err` as its standard
// output and error, in a process group of its own, no other descriptor inherited and its
// data segment bounded. A fork rather than posix_spawn, which cannot set a limit; between
// the fork and the exec the child makes only system calls (this process has threads).
// 0, or the errno of the failed start.
int start(const std::vector<char*>& args, char** environment, int out, int err, std::uint64_t memory_limit,
          pid_t& pid) {
  Pipe report;
  if (!report.open()) return errno;
  const rlimit limit{memory_limit, memory_limit};
  pid = ::fork();
  if (pid < 0) return errno;
  if (pid == 0) {
    auto fail = [&report] {
      const int error = errno;
      (void)!::write(report.write, &error, sizeof error);
      ::_exit(127);
    };
    if (::setpgid(0, 0) != 0) fail();
    const int null = ::open("/dev/null", O_RDONLY);
    if (null < 0 || ::dup2(null, STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0)
      fail();
    // Only the standard streams reach the program (the report pipe closes on exec).
    const unsigned keep = static_cast<unsigned>(report.write);
    if (keep > 3) ::close_range(3, keep - 1, 0);
    ::close_range(keep + 1, ~0u, 0);
    if (memory_limit != 0 && ::setrlimit(RLIMIT_DATA, &limit) != 0) fail();
    ::execve(args[0], args.data(), environment);
    fail();
  }
  ::close(report.write);
  report.write = -1;
  if (const int error = start_error(report.read); error != 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return error;
  }
  return 0;
}

}  // namespace

RunResult run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout, std::stop_token stop,
              std::uint64_t memory_limit, const std::string& temp_dir) {
  using Clock = std::chrono::steady_clock;
  Pipe out, err;
  if (!out.open() || !err.open()) return {std::nullopt, std::strerror(errno)};

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Made before the fork: between the fork and the exec the child only makes system calls.
  const std::string temp_setting = "TMPDIR=" + temp_dir;
  std::vector<char*> environment;
  for (char** e = environ; *e != nullptr; ++e)
    if (temp_dir.empty() || std::strncmp(*e, "TMPDIR=", 7) != 0) environment.push_back(*e);
  if (!temp_dir.empty()) environment.push_back(const_cast<char*>(temp_setting.c_str()));
  environment.push_back(nullptr);
  pid_t pid = -1;
  if (const int spawn_error = start(args, environment.data(), out.write, err.write, memory_limit, pid);
      spawn_error != 0)
    return {std::nullopt, std::strerror(spawn_error), pid > 0};
  ::close(out.write);
  ::close(err.write);
  out.write = err.write = -1;

  Outcome outcome;
  const auto deadline = Clock::now() + timeout;
  auto expired = [&] {
    if (stop.stop_requested()) outcome.stopped = true;
    else if (Clock::now() >= deadline) outcome.timed_out = true;
    return outcome.stopped || outcome.timed_out;
  };

  // Drain both pipes while the program runs; poll in short slices to notice its exit,
  // the deadline and a stop request.
  pollfd fds[2] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
  char buffer[8192];
  auto drain = [&](int wait_ms) {
    if (::poll(fds, 2, wait_ms) <= 0) return false;
    bool got = false;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        got = true;
        if (i == 0) outcome.wrote_standard_output = true;
        if (i == 1 && outcome.standard_error.size() < kMaxStandardError) {
          outcome.standard_error.append(buffer, static_cast<std::size_t>(n));
        }
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
      }
    }
    return got;
  };
  auto exited = [&] {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
  };
  while (!exited()) {
    if (expired()) break;
    if (fds[0].fd < 0 && fds[1].fd < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } else {
      drain(100);
    }
  }
  if (!outcome.timed_out && !outcome.stopped) {
    while (drain(0)) {}
  }
  // The group may hold helpers the program left behind; none outlives the run. The
  // leader is not reaped yet, so the group id still names this run's processes.
  ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  if (outcome.timed_out || outcome.stopped) return {outcome, {}};
  if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  return {outcome, {}};
}

}  // namespace utils::process
