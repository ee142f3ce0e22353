/*
 * Starts a helper program from the resources folder and reports its output and its end as events.
 * Sidecar::resolve finds the program, args and current_dir shape the call, and spawn starts a
 * detached thread that forks, learns over a status pipe whether exec worked, and then stays in
 * watch until the child is gone. The caller gets the event channel and a CommandChild, whose mutex
 * keeps kill and reap apart. The child's pid is recorded while it runs and forgotten after it is
 * reaped.
 */
#include "velmora_lib/shell/child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <future>
#include <thread>

#include <fmt/format.h>
#include <boost/asio/use_future.hpp>

#include "velmora_lib/shell/pid_records.hpp"
#include "velmora_lib/shell/runtime.hpp"
#include "velmora_utils/path.hpp"

namespace fs = std::filesystem;
namespace asio = boost::asio;

namespace velmora_lib::shell {

std::string debug_text(const ChildEvent& e) {
  auto opt = [](const std::optional<int>& v) { return v ? fmt::format("Some({})", *v) : std::string("None"); };
  return fmt::format("TerminatedPayload {{ code: {}, signal: {} }}", opt(e.code), opt(e.signal));
}

void keep_only_standard_streams() {
  // The descriptors are marked, not closed: spawn's child still needs its status pipe until exec,
  // which then closes it with the rest.
  if (::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
  rlimit limit{};
  // Without close_range each number is marked in turn; the cap of 1048576 keeps an unlimited
  // descriptor limit from making this loop endless, and 1024 stands in when the limit cannot be
  // read.
  const rlim_t last = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? std::min<rlim_t>(limit.rlim_cur, 1u << 20) : 1024;
  for (rlim_t fd = 3; fd < last; ++fd) ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
}

fs::path run_records_dir(const App& app) { return velmora_utils::path::app_run_dir(app.folders()); }

tl::expected<void, std::string> CommandChild::kill() {
  std::lock_guard lock(mutex_);
  // Once reaped, the pid may belong to another process, so no signal is sent any more.
  if (reaped_) return tl::unexpected(fmt::format("process {} has already ended", pid_));
  if (::kill(pid_, SIGKILL) != 0) return tl::unexpected(std::string(std::strerror(errno)));
  return {};
}

int CommandChild::reap() {
  std::lock_guard lock(mutex_);
  // Set under the same lock as the waitpid, so kill sees either an unreaped pid or the flag.
  reaped_ = true;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
  return status;
}

tl::expected<Sidecar, std::string> Sidecar::resolve(const App& app, const std::string& name) {
  if (!app.program_dir()) return tl::unexpected(std::string("the program folder is unknown"));
  Sidecar s;
  s.name_ = name;
  s.program_ = *app.program_dir() / "resources" / name;
  s.records_ = run_records_dir(app);
  if (::access(s.program_.c_str(), X_OK) != 0)
    return tl::unexpected(fmt::format("{} is not an executable: {}", s.program_.string(), std::strerror(errno)));
  return s;
}

Sidecar& Sidecar::args(std::vector<std::string> args) {
  args_ = std::move(args);
  return *this;
}

Sidecar& Sidecar::current_dir(fs::path dir) {
  cwd_ = std::move(dir);
  return *this;
}

namespace {

void send(const std::shared_ptr<ChildEvents>& channel, bool& open, ChildEvent event) {
  if (!open) return;
  try {
    // Waits until the receiver has taken the event. A slow receiver therefore holds up the
    // reading, and the child blocks once its pipe is full.
    channel->async_send(boost::system::error_code{}, std::move(event), asio::use_future).get();
  } catch (...) {
    open = false;  // the receiver has gone; keep draining the pipes all the same
  }
}

// Reads both pipes until they close, then reaps the child. Runs on the thread that
// forked the child, so that the child's parent-death signal follows this thread's life.
void watch(std::shared_ptr<ChildEvents> channel, std::shared_ptr<CommandChild> child, int out_fd, int err_fd,
           fs::path records, std::string name, pid_t pid) {
  bool open = true;
  std::array<pollfd, 2> fds{{{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}}};
  std::array<char, 65536> buffer;
  int live = 2;
  while (live > 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      send(channel, open,
           ChildEvent{ChildEvent::Kind::Error, fmt::format("poll failed: {}", std::strerror(errno)), {}, {}});
      break;
    }
    for (size_t i = 0; i < fds.size(); ++i) {
      // A hang-up alone also leads to the read, which returns what is left and then 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
      if (n > 0) {
        send(channel, open,
             ChildEvent{
                 i == 0 ? ChildEvent::Kind::Stdout : ChildEvent::Kind::Stderr, std::string(buffer.data(), n), {}, {}});
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        ::close(fds[i].fd);
        // poll skips negative descriptors, so the other pipe can go on alone.
        fds[i].fd = -1;
        --live;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);

  // Wait without reaping first, so that a kill never reaches a recycled pid.
  siginfo_t info{};
  while (::waitid(P_PID, pid, &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {}
  const int status = child->reap();
  pid_records::forget(records, name, pid);
  ChildEvent end{ChildEvent::Kind::Terminated, {}, {}, {}};
  // Just one of the two is set: exit 3 gives code 3, a SIGKILL gives signal 9 and no code.
  if (WIFEXITED(status)) end.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
  send(channel, open, std::move(end));
  channel->close();
}

}  // namespace

tl::expected<std::pair<std::shared_ptr<ChildEvents>, std::shared_ptr<CommandChild>>, std::string> Sidecar::spawn()
    const {
  // Unbuffered: each event is handed over before the next is read, and closing the
  // channel after the last one can never drop an event still waiting in a buffer.
  auto channel = std::make_shared<ChildEvents>(Runtime::get().executor(), 0);
  auto child = std::make_shared<CommandChild>();
  std::promise<tl::expected<pid_t, std::string>> started;
  auto started_future = started.get_future();

  // Everything the child needs is prepared before the fork.
  std::vector<std::string> argv_text{program_.string()};
  argv_text.insert(argv_text.end(), args_.begin(), args_.end());
  const std::string cwd = cwd_ ? cwd_->string() : std::string();
  const fs::path records = records_;
  const std::string name = name_;
  std::error_code ec;
  fs::path exe = fs::canonical(program_, ec);
  if (ec) exe = program_;

  std::thread([argv_text, cwd, records, name, exe, channel, child, started = std::move(started)]() mutable {
    // Built before the fork, because other threads may hold the heap's lock at that moment and the
    // child could then hang on an allocation. The pointers lead into argv_text, which the closure
    // owns.
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int out[2], err[2], status_pipe[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 || ::pipe2(status_pipe, O_CLOEXEC) != 0) {
      started.set_value(tl::unexpected(fmt::format("pipe failed: {}", std::strerror(errno))));
      return;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
      started.set_value(tl::unexpected(fmt::format("fork failed: {}", std::strerror(errno))));
      return;
    }
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      // The parent may have died before prctl took effect, and then no death signal would come.
      if (::getppid() != parent) ::_exit(127);
      // A process group of its own: a Ctrl+C or a closed terminal is the program's to act
      // on, and the program ends its children in its own order.
      ::setpgid(0, 0);
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(err[1], STDERR_FILENO);
      keep_only_standard_streams();
      // The signal mask survives both fork and exec, so what this thread blocks would stay blocked
      // in the program.
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      int error = 0;
      if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) {
        error = errno;
      } else {
        ::execv(argv[0], argv.data());
        error = errno;
      }
      (void)!::write(status_pipe[1], &error, sizeof error);
      ::_exit(127);
    }
    ::setpgid(pid, pid);  // also here: a signal may come before the child has run
    ::close(out[1]);
    ::close(err[1]);
    ::close(status_pipe[1]);
    int error = 0;
    // A successful exec closes the child's write end, so the read returns 0; a failed chdir or
    // exec sends its errno, which makes n equal sizeof error.
    const ssize_t n = ::read(status_pipe[0], &error, sizeof error);
    ::close(status_pipe[0]);
    if (n == sizeof error) {
      ::close(out[0]);
      ::close(err[0]);
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
      started.set_value(tl::unexpected(fmt::format("cannot run {}: {}", argv_text[0], std::strerror(error))));
      return;
    }
    // Set before the promise is fulfilled, so the caller never holds a CommandChild without its
    // pid.
    child->pid_ = pid;
    pid_records::record(records, name, pid, exe, SIGKILL);
    started.set_value(pid);
    watch(channel, child, out[0], err[0], records, name, pid);
  }).detach();

  // Blocks until exec has worked or failed, so a failure to run the program is returned here and
  // not as an event.
  auto pid = started_future.get();
  if (!pid) return tl::unexpected(pid.error());
  return std::make_pair(channel, child);
}

}  // namespace velmora_lib::shell
