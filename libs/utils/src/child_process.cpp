#include "child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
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

}  // namespace

RunResult run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout, std::stop_token stop) {
  using Clock = std::chrono::steady_clock;
  Pipe out, err;
  if (!out.open() || !err.open()) return {std::nullopt, std::strerror(errno)};

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);  // only the standard streams reach the program
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int spawn_error = ::posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (spawn_error != 0) return {std::nullopt, std::strerror(spawn_error)};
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
  return {outcome, {}};
}

}  // namespace utils::process
