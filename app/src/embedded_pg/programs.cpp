/*
 * Finds the PostgreSQL server programs, runs one of them with its output captured, and prepares
 * directories for the account it runs under. locate comes first: it settles the program directory
 * and, when the process is root, the user that run switches to. hand_over and grant_traverse work
 * for that same user and do nothing when there is none. run gives back the output with the exit
 * status or signal, and failure_text turns these into a message.
 */
#include "velmora_lib/embedded_pg/programs.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "velmora_lib/shell/child.hpp"

extern char** environ;

namespace fs = std::filesystem;

namespace velmora_lib::embedded_pg {
namespace {
// How long a stopped program gets to end on SIGTERM.
constexpr auto kStopGrace = std::chrono::seconds(5);
}  // namespace

// A directory named in VELMORA_PG_BIN is taken as it is, with no fallback to the usual places if
// the programs are not in it. Otherwise the first candidate with an executable pg_ctl wins, so 15
// is preferred when 15 and 17 are both installed.
tl::expected<ServerPrograms, std::string> ServerPrograms::locate() {
  ServerPrograms p;
  if (const char* dir = std::getenv("VELMORA_PG_BIN"); dir != nullptr && *dir != '\0') {
    p.bin_ = dir;
  } else {
    for (const char* candidate :
         {"/usr/lib/postgresql/15/bin", "/usr/lib/postgresql/16/bin", "/usr/lib/postgresql/17/bin"}) {
      if (::access((fs::path(candidate) / "pg_ctl").c_str(), X_OK) == 0) {
        p.bin_ = candidate;
        break;
      }
    }
  }
  // A candidate was accepted on pg_ctl alone, and the configured directory on nothing at all, so
  // both programs are checked here.
  if (p.bin_.empty() || ::access((p.bin_ / "pg_ctl").c_str(), X_OK) != 0 ||
      ::access((p.bin_ / "initdb").c_str(), X_OK) != 0)
    return tl::unexpected(
        std::string("PostgreSQL server programs not found (install postgresql-15 or set VELMORA_PG_BIN)"));
  // PostgreSQL refuses to run its server as root, so root needs an account to switch to. For other
  // callers user_ stays empty and the programs run as the caller.
  if (::geteuid() == 0) {
    const passwd* pw = ::getpwnam("postgres");
    if (pw == nullptr) return tl::unexpected(std::string("running as root but there is no \"postgres\" system user"));
    p.user_ = ServerUser{pw->pw_name, pw->pw_uid, pw->pw_gid};
  }
  return p;
}

// Blocks until the program has been reaped. An ordinary failing exit is not an error here: it
// comes back as an Output whose status the caller has to check.
tl::expected<ServerPrograms::Output, std::string> ServerPrograms::run(
    const std::string& program, const std::vector<std::string>& args,
    const std::vector<std::pair<std::string, std::string>>& env, std::chrono::seconds limit,
    std::stop_token stop) const {
  std::vector<std::string> argv_text{(bin_ / program).string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  // Keyed by name, so that a value from env replaces the inherited one instead of standing beside
  // it as a second entry.
  std::map<std::string, std::string> merged;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string entry = *e;
    const auto eq = entry.find('=');
    if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [k, v] : env) merged[k] = v;
  std::vector<std::string> env_text;
  for (const auto& [k, v] : merged) env_text.push_back(k + "=" + v);
  // These hold pointers into argv_text and env_text, which must not change from here on. All of it
  // is built before the fork, because allocating in the child could hang on a lock that another
  // thread held at that moment.
  std::vector<char*> argv, envp;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return tl::unexpected(fmt::format("pipe failed: {}", std::strerror(errno)));
  const int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(out[0]);
    ::close(out[1]);
    if (devnull >= 0) ::close(devnull);
    return tl::unexpected(fmt::format("fork failed: {}", std::strerror(errno)));
  }
  // The child leads its own process group, so that a signal sent to -pid also reaches the
  // processes it starts.
  if (pid == 0) {
    ::setpgid(0, 0);
    if (devnull >= 0) ::dup2(devnull, STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(out[1], STDERR_FILENO);
    shell::keep_only_standard_streams();
    // exec keeps the signal mask. A SIGTERM blocked in this thread would stay blocked in the
    // program, and a stop would then take the full grace time and a SIGKILL.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // The groups go first: after setuid the process no longer has the right to change them. Status
    // 126 tells the parent that the switch failed.
    if (user_ && (::setgroups(0, nullptr) != 0 || ::setgid(user_->gid) != 0 || ::setuid(user_->uid) != 0)) ::_exit(126);
    // The server user may have no access to the directory the caller works in.
    if (::chdir("/") != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);  // also here: a stop may come before the child has run
  ::close(out[1]);
  if (devnull >= 0) ::close(devnull);

  Output result;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Empty until SIGTERM has been sent. It keeps the signal from being sent twice, starts the grace
  // time and later marks the result as stopped.
  std::optional<std::chrono::steady_clock::time_point> stopped_at;
  int status = 0;
  bool exited = false, killed = false;
  std::array<char, 8192> buffer;
  // Cleared at end of file. Polling a closed pipe returns at once, so the loop then sleeps 20 ms a
  // turn instead of spinning.
  bool pipe_open = true;
  while (!exited) {
    if (pipe_open) {
      pollfd fd{out[0], POLLIN, 0};
      // The 100 ms limit lets a silent program still be checked for its end, the stop request and
      // the deadline.
      if (::poll(&fd, 1, 100) > 0) {
        const ssize_t n = ::read(out[0], buffer.data(), buffer.size());
        if (n > 0) result.text.append(buffer.data(), n);
        else if (n == 0) pipe_open = false;
      }
    } else {
      ::usleep(20000);
    }
    const pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) exited = true;
    // After SIGKILL there is nothing more to send; the loop only goes on reading and waiting for
    // the process to be reaped.
    if (exited || killed) continue;
    const auto now = std::chrono::steady_clock::now();
    if (!stopped_at && stop.stop_requested()) {
      ::kill(-pid, SIGTERM);  // initdb's own children too
      stopped_at = now;
    }
    // Whichever comes first. With a limit of 60 s, a stop at 10 s leads to SIGKILL after 15 s, and
    // a stop at 58 s leads to it after 60 s.
    if (now > deadline || (stopped_at && now > *stopped_at + kStopGrace)) {
      ::kill(-pid, SIGKILL);
      killed = true;
    }
  }
  // What is still buffered in the pipe; a daemon that kept the pipe is not waited for.
  ::fcntl(out[0], F_SETFL, O_NONBLOCK);
  // Ends at end of file or, with the pipe now non-blocking, as soon as it is empty.
  for (ssize_t n; pipe_open && (n = ::read(out[0], buffer.data(), buffer.size())) > 0;)
    result.text.append(buffer.data(), n);
  ::close(out[0]);
  // Tested before killed, so that a stop that needed SIGKILL is still reported as a stop and not
  // as a timeout.
  if (stopped_at) return tl::unexpected(program + kStoppedText);
  if (killed)
    return tl::unexpected(fmt::format("{} did not finish within {} s\n{}", program, limit.count(), result.text));
  if (WIFEXITED(status) && WEXITSTATUS(status) == 126 && user_)
    return tl::unexpected(fmt::format("cannot run {} as the {} user", program, user_->name));
  // A program ended by a signal has status -1, and one that exited by itself has signal 0.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return result;
}

// The message leads with the most telling line of the output. The whole output follows only if it
// has more than one line, since a single line is already in the cause.
std::string failure_text(const std::string& program, const ServerPrograms::Output& out) {
  std::string text = out.text;
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  const auto line_start = text.rfind('\n');
  std::string last = text.substr(line_start == std::string::npos ? 0 : line_start + 1);
  // initdb's last words are often its clean-up ("removing contents of data directory"):
  // the last line that reports an error says more.
  for (auto end = text.size(); end > 0;) {
    // Walks the lines from the end. In "a\nerror: b\nc" the first turn looks at "c" and the second
    // at "error: b", which is taken.
    const auto start = text.rfind('\n', end - 1);
    const auto from = start == std::string::npos ? 0 : start + 1;
    const std::string line = text.substr(from, end - from);
    if (line.find("error:") != std::string::npos || line.find("FATAL:") != std::string::npos) {
      last = line;
      break;
    }
    // That was the first line, so no line reports an error and the last one stays.
    if (start == std::string::npos) break;
    end = start;
  }
  std::string cause;
  if (out.signal != 0) cause = fmt::format("ended by signal {} ({})", out.signal, ::strsignal(out.signal));
  else cause = fmt::format("exited with status {}", out.status);
  if (!last.empty()) cause += ": " + last;
  else cause += " and wrote nothing";
  std::string failure = program + " failed: " + cause;
  if (line_start != std::string::npos) failure += "\n" + text;
  return failure;
}

// Stops at the first path that cannot be changed; paths handed over before it keep their new
// owner.
tl::expected<void, std::string> ServerPrograms::hand_over(const fs::path& path, bool recursive) const {
  if (!user_) return {};
  auto give = [&](const fs::path& p) -> tl::expected<void, std::string> {
    // lchown changes a symbolic link itself, so a link inside the tree does not give away the file
    // it points to.
    if (::lchown(p.c_str(), user_->uid, user_->gid) != 0)
      return tl::unexpected(
          fmt::format("cannot hand {} to the {} user: {}", p.string(), user_->name, std::strerror(errno)));
    return {};
  };
  if (auto r = give(path); !r) return r;
  if (!recursive) return {};
  std::error_code ec;
  // Directory links are not followed, which keeps the walk inside path. An error while opening or
  // advancing ends the loop and is reported after it.
  for (fs::recursive_directory_iterator it(path, fs::directory_options::none, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (auto r = give(it->path()); !r) return r;
  }
  if (ec) return tl::unexpected(fmt::format("cannot walk {}: {}", path.string(), ec.message()));
  return {};
}

namespace {

// The tags rise in the order in which the kernel wants the entries of an ACL, so sorting by tag
// gives a valid list.
constexpr std::uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kGroup = 0x08, kMask = 0x10, kOther = 0x20;
constexpr std::uint32_t kAclVersion = 2, kUndefinedId = 0xffffffffu;
constexpr const char* kAclName = "system.posix_acl_access";

// One entry takes 8 bytes in the attribute: tag at 0, perm at 2, id at 4.
struct AclEntry {
  std::uint16_t tag;
  std::uint16_t perm;
  std::uint32_t id;
};

// Only the first class that matches counts. With mode 0701 a member of the group is refused
// although others may pass.
bool can_search(const struct stat& st, const ServerUser& user) {
  if (st.st_uid == user.uid) return st.st_mode & S_IXUSR;
  if (st.st_gid == user.gid) return st.st_mode & S_IXGRP;
  return st.st_mode & S_IXOTH;
}

}  // namespace

// Adds search permission for uid to the directory's ACL and keeps the entries already there.
// Neither reading nor listing is granted.
tl::expected<void, std::string> grant_search(const fs::path& dir, uid_t uid) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0)
    return tl::unexpected(fmt::format("cannot read {}: {}", dir.string(), std::strerror(errno)));
  std::vector<AclEntry> entries;
  std::vector<char> raw(4096);
  const ssize_t n = ::getxattr(dir.c_str(), kAclName, raw.data(), raw.size());
  // After a 4-byte header the entries follow in steps of 8. A failed read gives -1 and lands in
  // the other branch, where the mode bits supply the three basic entries: 0750 becomes 7, 5 and 0.
  if (n >= 4 && (n - 4) % 8 == 0) {
    for (ssize_t off = 4; off < n; off += 8) {
      AclEntry e{};
      std::memcpy(&e.tag, raw.data() + off, 2);
      std::memcpy(&e.perm, raw.data() + off + 2, 2);
      std::memcpy(&e.id, raw.data() + off + 4, 4);
      entries.push_back(e);
    }
  } else {
    entries = {{kUserObj, static_cast<std::uint16_t>((st.st_mode >> 6) & 7), kUndefinedId},
               {kGroupObj, static_cast<std::uint16_t>((st.st_mode >> 3) & 7), kUndefinedId},
               {kOther, static_cast<std::uint16_t>(st.st_mode & 7), kUndefinedId}};
  }
  auto mine =
      std::find_if(entries.begin(), entries.end(), [&](const AclEntry& e) { return e.tag == kUser && e.id == uid; });
  if (mine != entries.end()) mine->perm |= 1;
  else entries.push_back({kUser, 1, static_cast<std::uint32_t>(uid)});
  // The mask caps what named users and groups get, so without the search bit in it the new entry
  // would have no effect.
  auto mask = std::find_if(entries.begin(), entries.end(), [](const AclEntry& e) { return e.tag == kMask; });
  if (mask != entries.end()) {
    mask->perm |= 1;
  } else {
    // A named user entry requires a mask. The union of the capped entries takes nothing away:
    // group 5 and the new user's 1 give 5.
    std::uint16_t perm = 0;
    for (const auto& e : entries)
      if (e.tag == kGroupObj || e.tag == kUser || e.tag == kGroup) perm |= e.perm;
    entries.push_back({kMask, perm, kUndefinedId});
  }
  std::sort(entries.begin(), entries.end(),
            [](const AclEntry& a, const AclEntry& b) { return a.tag != b.tag ? a.tag < b.tag : a.id < b.id; });
  // Five entries make 4 + 5 * 8 = 44 bytes.
  std::vector<char> out(4 + entries.size() * 8);
  std::memcpy(out.data(), &kAclVersion, 4);
  for (size_t i = 0; i < entries.size(); ++i) {
    std::memcpy(out.data() + 4 + i * 8, &entries[i].tag, 2);
    std::memcpy(out.data() + 6 + i * 8, &entries[i].perm, 2);
    std::memcpy(out.data() + 8 + i * 8, &entries[i].id, 4);
  }
  if (::setxattr(dir.c_str(), kAclName, out.data(), out.size(), 0) != 0)
    return tl::unexpected(fmt::format("cannot let the server user pass {}: {}", dir.string(), std::strerror(errno)));
  return {};
}

// Opens the way to path, not path itself: for /srv/app/data it looks at /srv/app, /srv and /.
// Directories the user can already search are left untouched.
tl::expected<void, std::string> ServerPrograms::grant_traverse(const fs::path& path) const {
  if (!user_) return {};
  const fs::path absolute = fs::absolute(path).lexically_normal();
  for (fs::path dir = absolute.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0 && !can_search(st, *user_)) {
      if (auto r = grant_search(dir, user_->uid); !r) return r;
    }
    // The parent of the root is the root again, so the loop would not end without this.
    if (dir == dir.root_path()) break;
  }
  return {};
}

}  // namespace velmora_lib::embedded_pg
