#include "fs_watch/watcher.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <fmt/format.h>

#include "tracing/tracing.hpp"

namespace fs_watch {
namespace {

constexpr const char* kTarget = "fs_watch";
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_ATTRIB | IN_DELETE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
// Paths waiting for their debounce at once; past this the changes count as lost.
constexpr std::size_t kMaxPending = 100000;

bool under(const std::string& path, const std::string& folder) {
  return path == folder ||
         (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/');
}

std::string join(const std::string& dir, const char* name) { return name[0] ? dir + "/" + name : dir; }

}  // namespace

struct Watcher::State {
  std::chrono::milliseconds debounce{0};
  int inotify = -1;
  int wake[2] = {-1, -1};
  std::atomic<bool> stopping{false};
  std::thread thread;

  // Shared with watch/unwatch.
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<Handler>> folders;
  std::unordered_map<int, std::string> dir_of;
  std::unordered_map<std::string, int> wd_of;

  // The thread's own.
  // Reported once its path has been quiet for the debounce delay, and at the latest ten
  // delays after its first change (a file written without pause is still reported).
  struct Pending {
    Event event;
    Clock::time_point first;
    Clock::time_point due;
  };
  std::map<std::string, Pending> pending;

  ~State() {
    if (inotify >= 0) ::close(inotify);
    for (int fd : wake)
      if (fd >= 0) ::close(fd);
  }

  // Adds a watch to every directory of the tree (links not followed); the directories
  // newly watched are appended to `added`. Called with the mutex held.
  tl::expected<void, std::string> add_tree(const std::string& root, std::vector<std::string>* added,
                                           std::vector<std::string>* found = nullptr) {
    std::vector<std::string> stack{root};
    while (!stack.empty()) {
      const std::string dir = std::move(stack.back());
      stack.pop_back();
      if (!wd_of.count(dir)) {
        const int wd = ::inotify_add_watch(inotify, dir.c_str(), kMask);
        if (wd < 0) {
          if (errno == ENOENT) continue;  // gone meanwhile
          if (errno == ENOSPC) {
            return tl::unexpected(
                fmt::format("cannot watch {}: the system's limit of inotify watches is reached "
                            "(fs.inotify.max_user_watches)",
                            dir));
          }
          return tl::unexpected(fmt::format("cannot watch {}: {}", dir, std::strerror(errno)));
        }
        dir_of[wd] = dir;
        wd_of[dir] = wd;
        if (added) added->push_back(dir);
      }
      std::error_code ec;
      fs::directory_iterator it(dir, ec);
      if (ec) {
        if (ec == std::errc::no_such_file_or_directory) continue;
        return tl::unexpected(fmt::format("cannot list {}: {}", dir, ec.message()));
      }
      for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return tl::unexpected(fmt::format("cannot list {}: {}", dir, ec.message()));
        std::error_code st;
        const bool is_dir = fs::is_directory(it->symlink_status(st));
        if (found) found->push_back((is_dir ? "d" : "f") + it->path().string());
        if (is_dir) stack.push_back(it->path().string());
      }
    }
    return {};
  }

  // Removes the watches of the directories at or below `dir` that no other registered
  // folder needs. Called with the mutex held.
  void drop_tree(const std::string& dir, bool keep_needed) {
    for (auto it = wd_of.begin(); it != wd_of.end();) {
      bool needed = false;
      if (keep_needed) {
        for (const auto& [folder, handler] : folders) needed = needed || under(it->first, folder);
      }
      if (under(it->first, dir) && !needed) {
        ::inotify_rm_watch(inotify, it->second);
        dir_of.erase(it->second);
        it = wd_of.erase(it);
      } else {
        ++it;
      }
    }
  }

  void record(const std::string& key, EventKind kind, std::vector<std::string> paths) {
    const auto now = Clock::now();
    auto it = pending.find(key);
    if (it != pending.end()) {
      it->second.due = std::min(now + debounce, it->second.first + debounce * 10);
      const EventKind old = it->second.event.kind;
      const bool created = old == EventKind::CreateFile || old == EventKind::CreateFolder;
      const bool modified = kind == EventKind::ModifyData || kind == EventKind::ModifyMetadata;
      if (!(created && modified)) it->second.event = {kind, std::move(paths)};
      return;
    }
    if (pending.size() >= kMaxPending) {
      rescan_all();
      return;
    }
    pending[key] = {{kind, std::move(paths)}, now, now + debounce};
  }

  void rescan_all() {
    std::vector<std::string> roots;
    {
      std::lock_guard g(mutex);
      for (const auto& [folder, handler] : folders) {
        roots.push_back(folder);
        (void)add_tree(folder, nullptr);
      }
    }
    // Everything waiting is covered by the folders' own events.
    pending.clear();
    const auto now = Clock::now();
    for (const auto& f : roots) pending["\x01rescan:" + f] = {{EventKind::Rescan, {f}}, now, now + debounce};
  }

  // A directory that appeared: watch it, and report what is already inside.
  void appeared(const std::string& dir) {
    std::vector<std::string> found;
    {
      std::lock_guard g(mutex);
      if (auto added = add_tree(dir, nullptr, &found); !added) TRACE_WARN(kTarget, "{}", added.error());
    }
    for (const auto& f : found) {
      const std::string path = f.substr(1);
      record(path, f[0] == 'd' ? EventKind::CreateFolder : EventKind::CreateFile, {path});
    }
  }

  void read_events() {
    alignas(inotify_event) char buffer[64 * 1024];
    std::map<std::uint32_t, std::pair<std::string, bool>> moved_from;  // cookie -> (path, is_dir)
    for (;;) {
      const ssize_t n = ::read(inotify, buffer, sizeof buffer);
      if (n <= 0) break;
      for (char* p = buffer; p < buffer + n;) {
        auto* e = reinterpret_cast<inotify_event*>(p);
        p += sizeof(inotify_event) + e->len;
        if (e->mask & IN_Q_OVERFLOW) {
          TRACE_WARN(kTarget, "inotify queue overflowed; every folder is rescanned");
          rescan_all();
          continue;
        }
        std::string dir;
        {
          std::lock_guard g(mutex);
          auto it = dir_of.find(e->wd);
          if (it == dir_of.end()) continue;
          dir = it->second;
          if (e->mask & IN_IGNORED) {
            wd_of.erase(dir);
            dir_of.erase(it);
            continue;
          }
        }
        if (e->mask & (IN_DELETE_SELF | IN_IGNORED)) continue;
        const std::string path = join(dir, e->len ? e->name : "");
        const bool is_dir = e->mask & IN_ISDIR;
        if (e->mask & IN_MOVED_FROM) {
          if (is_dir) {
            std::lock_guard g(mutex);
            drop_tree(path, false);
          }
          moved_from[e->cookie] = {path, is_dir};
        } else if (e->mask & IN_MOVED_TO) {
          auto from = moved_from.find(e->cookie);
          if (from != moved_from.end()) {
            record(path, EventKind::Rename, {from->second.first, path});
            moved_from.erase(from);
          } else {
            record(path, EventKind::Rename, {path});
          }
          if (is_dir) appeared(path);
        } else if (e->mask & IN_CREATE) {
          record(path, is_dir ? EventKind::CreateFolder : EventKind::CreateFile, {path});
          if (is_dir) appeared(path);
        } else if (e->mask & IN_DELETE) {
          record(path, is_dir ? EventKind::RemoveFolder : EventKind::RemoveFile, {path});
        } else if (e->mask & (IN_MODIFY | IN_CLOSE_WRITE)) {
          record(path, EventKind::ModifyData, {path});
        } else if (e->mask & IN_ATTRIB) {
          record(path, EventKind::ModifyMetadata, {path});
        }
      }
    }
    // Moved out of every watched tree.
    for (const auto& [cookie, from] : moved_from) record(from.first, EventKind::Rename, {from.first});
  }

  void deliver_due() {
    const auto now = Clock::now();
    for (auto it = pending.begin(); it != pending.end();) {
      if (it->second.due > now) {
        ++it;
        continue;
      }
      Event event = std::move(it->second.event);
      it = pending.erase(it);
      std::shared_ptr<Handler> handler;
      {
        std::lock_guard g(mutex);
        std::size_t best = 0;
        for (const auto& [folder, h] : folders) {
          if (!event.paths.empty() && under(event.paths.front(), folder) && folder.size() >= best) {
            best = folder.size();
            handler = h;
          }
        }
      }
      if (!handler) continue;
      try {
        (*handler)(std::move(event));
      } catch (const std::exception& e) {
        TRACE_ERROR(kTarget, "watch handler failed: {}", e.what());
      }
    }
  }

  int timeout_ms() const {
    if (pending.empty()) return -1;
    auto next = pending.begin()->second.due;
    for (const auto& [key, p] : pending) next = std::min(next, p.due);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
    return static_cast<int>(std::max<long long>(0, left) + 1);
  }

  void run() {
    while (!stopping) {
      pollfd fds[2] = {{inotify, POLLIN, 0}, {wake[0], POLLIN, 0}};
      const int ready = ::poll(fds, 2, timeout_ms());
      if (ready < 0 && errno != EINTR) break;
      if (stopping) break;
      if (fds[1].revents & POLLIN) {
        char drain[64];
        while (::read(wake[0], drain, sizeof drain) > 0) {}
      }
      if (fds[0].revents & POLLIN) read_events();
      deliver_due();
    }
  }
};

Watcher::Watcher(std::unique_ptr<State> state) : state_(std::move(state)) {}

tl::expected<std::unique_ptr<Watcher>, std::string> Watcher::create(std::chrono::milliseconds debounce) {
  auto state = std::make_unique<State>();
  state->debounce = debounce;
  state->inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (state->inotify < 0) return tl::unexpected(fmt::format("cannot start inotify: {}", std::strerror(errno)));
  if (::pipe2(state->wake, O_NONBLOCK | O_CLOEXEC) != 0) {
    return tl::unexpected(fmt::format("cannot start the watcher: {}", std::strerror(errno)));
  }
  State* raw = state.get();
  state->thread = std::thread([raw] { raw->run(); });
  return std::unique_ptr<Watcher>(new Watcher(std::move(state)));
}

Watcher::~Watcher() {
  state_->stopping = true;
  const char byte = 1;
  (void)!::write(state_->wake[1], &byte, 1);
  if (state_->thread.joinable()) state_->thread.join();
}

tl::expected<void, std::string> Watcher::watch(const std::string& path, Handler handler) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(path, ec);
  if (ec) return tl::unexpected(fmt::format("cannot resolve {}: {}", path, ec.message()));
  if (!fs::is_directory(canonical, ec)) return tl::unexpected(fmt::format("{} is not a directory", path));
  const std::string folder = canonical.string();
  std::lock_guard g(state_->mutex);
  std::vector<std::string> added;
  if (auto done = state_->add_tree(folder, &added); !done) {
    for (const auto& dir : added) {
      ::inotify_rm_watch(state_->inotify, state_->wd_of[dir]);
      state_->dir_of.erase(state_->wd_of[dir]);
      state_->wd_of.erase(dir);
    }
    return done;
  }
  state_->folders[folder] = std::make_shared<Handler>(std::move(handler));
  return {};
}

tl::expected<void, std::string> Watcher::unwatch(const std::string& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  // A folder that is gone still ends its registration by its last known name.
  if (ec) canonical = fs::absolute(path, ec).lexically_normal();
  std::string folder = canonical.string();
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  std::lock_guard g(state_->mutex);
  if (!state_->folders.erase(folder)) return tl::unexpected(fmt::format("{} is not watched", path));
  state_->drop_tree(folder, true);
  return {};
}

}  // namespace fs_watch
