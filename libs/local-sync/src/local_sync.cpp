#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "blocking/pool.hpp"
#include "conf/config.hpp"
#include "local_sync/folder_sync.hpp"
#include "seaorm_db/connection.hpp"
#include "seaorm_db/query/knowledge/base.hpp"
#include "tracing/tracing.hpp"

namespace local_sync {
namespace {

constexpr const char* kTarget = "local_sync::folder_sync";
namespace fs = std::filesystem;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// A root's periodic task: its timer, and whether the root left the list.
struct Periodic {
  explicit Periodic(asio::strand<asio::any_io_executor>& strand) : timer(strand) {}
  asio::steady_timer timer;
  bool stopped = false;
};

struct Root {
  std::int64_t id = 0;
  std::string name;
  std::int64_t user_id = 0;
  std::int64_t team_id = 0;
  std::optional<std::string> path;
  bool watched = false;
  std::shared_ptr<Periodic> periodic;  // none when not started
};

struct Owner {
  std::int64_t user_id = 0;
  std::int64_t team_id = 0;
};

boost::asio::awaitable<void> wait(asio::steady_timer& timer, std::chrono::seconds period) {
  timer.expires_after(period);
  boost::system::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

std::chrono::seconds positive_seconds(std::int64_t value) { return std::chrono::seconds(value > 0 ? value : 1); }

}  // namespace

struct LocalSync::State : std::enable_shared_from_this<LocalSync::State> {
  State(asio::any_io_executor executor, pipeline_job::ApalisConn conn, Options opts)
      : strand(asio::make_strand(executor)), queue(std::move(conn)), options(opts), monitor_timer(strand) {}

  asio::strand<asio::any_io_executor> strand;
  pipeline_job::ApalisConn queue;
  Options options;
  std::unique_ptr<fs_watch::Watcher> watcher;
  std::atomic<bool> stopping{false};
  std::atomic<int> running{0};
  asio::steady_timer monitor_timer;
  std::map<std::int64_t, Root> roots;  // on the strand only

  // Jobs queued for folder events: one per folder within the debounce delay; events
  // inside it are owed one job, pushed at the next poll.
  std::mutex pushes_mutex;
  std::map<std::string, Clock::time_point> last_push;
  std::map<std::string, Owner> owed;

  void queue_for(const std::string& path, Owner owner) {
    {
      std::lock_guard g(pushes_mutex);
      const auto now = Clock::now();
      auto& last = last_push[path];
      if (now - last < options.debounce) {
        owed[path] = owner;
        return;
      }
      last = now;
      owed.erase(path);
    }
    send_sync_task(queue, path, owner.user_id, owner.team_id);
  }

  void push_owed() {
    std::map<std::string, Owner> due;
    {
      std::lock_guard g(pushes_mutex);
      const auto now = Clock::now();
      for (auto it = owed.begin(); it != owed.end();) {
        if (now - last_push[it->first] < options.debounce) {
          ++it;
          continue;
        }
        last_push[it->first] = now;
        due.insert(*it);
        it = owed.erase(it);
      }
    }
    for (const auto& [path, owner] : due) send_sync_task(queue, path, owner.user_id, owner.team_id);
  }

  // On the watcher's thread, one event at a time.
  void handle_fs_event(const std::string& path, Owner owner, const fs_watch::Event& event) {
    TRACE_INFO(kTarget, "Received filesystem event for path {}: {}", path, fs_watch::debug_text(event));
    const auto cfg = conf::config();
    if (!is_relevant(event)) {
      TRACE_INFO(kTarget, "Ignoring event for {}, {}, or unsupported file", cfg->sync_lock_file, cfg->dunmarsh_file);
      return;
    }
    log_kind(event);
    std::error_code ec;
    if (fs::exists(fs::path(path) / cfg->sync_lock_file, ec)) {
      TRACE_WARN(kTarget, "Sync already in progress for path: {}, skipping", path);
      return;
    }
    TRACE_INFO(kTarget, "Queueing sync task for path: {}", path);
    queue_for(path, owner);
    TRACE_DEBUG(kTarget, "Sync task queued successfully");
  }

  static void log_kind(const fs_watch::Event& event) {
    std::string paths;
    for (const auto& p : event.paths) paths += (paths.empty() ? "\"" : ", \"") + p + "\"";
    paths = "[" + paths + "]";
    using K = fs_watch::EventKind;
    switch (event.kind) {
      case K::Rename: TRACE_INFO(kTarget, "Detected rename operation - Path(s): {}", paths); break;
      case K::ModifyData: TRACE_INFO(kTarget, "Detected file content modification - Path(s): {}", paths); break;
      case K::CreateFile: TRACE_INFO(kTarget, "New file created - Path(s): {}", paths); break;
      case K::CreateFolder: TRACE_INFO(kTarget, "New directory created - Path(s): {}", paths); break;
      case K::RemoveFile: TRACE_INFO(kTarget, "File deleted - Path(s): {}", paths); break;
      case K::RemoveFolder: TRACE_INFO(kTarget, "Directory deleted - Path(s): {}", paths); break;
      default:
        TRACE_DEBUG(kTarget, "Unhandled filesystem event type - Kind: {}, Path(s): {}", fs_watch::kind_name(event.kind),
                    paths);
    }
  }

  void setup_watch(Root& root) {
    const std::string path = *root.path;
    const Owner owner{root.user_id, root.team_id};
    std::weak_ptr<State> weak = weak_from_this();
    auto watched = watcher->watch(path, [weak, path, owner](fs_watch::Event event) {
      if (auto self = weak.lock(); self && !self->stopping) self->handle_fs_event(path, owner, event);
    });
    if (!watched) {
      TRACE_ERROR(kTarget, "Failed to watch path {}: {}", path, watched.error());
      return;
    }
    root.watched = true;
    TRACE_INFO(kTarget, "Started watching path: {}", path);
  }

  // A lock file found at a root's first sight is left from an earlier run of the program.
  static void clear_stale_lock(const std::string& path) {
    const fs::path lock = fs::path(path) / conf::config()->sync_lock_file;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(lock, ec))) {
      TRACE_DEBUG(kTarget, "No lock file found, proceeding with sync");
      return;
    }
    TRACE_INFO(kTarget, "Detected existing lock file at: {}", lock.string());
    if (fs::remove(lock, ec)) {
      TRACE_INFO(kTarget, "Successfully cleared stale lock file: {}", lock.string());
    } else {
      TRACE_ERROR(kTarget, "Failed to remove lock file: {}", lock.string());
      TRACE_ERROR(kTarget, "Lock removal error details: {}", ec.message());
    }
  }

  asio::awaitable<void> run_periodic(Root root) {
    ++running;
    auto task = root.periodic;
    TRACE_DEBUG(kTarget, "Creating interval timer with {} second interval", conf::config()->sync_interval);
    while (!stopping && !task->stopped) {
      auto sync = [queue = queue, root] {
        process_kb_cleanup_and_sync(queue, root.id, *root.path, root.user_id, root.team_id);
      };
      co_await blocking::run(sync);
      if (stopping || task->stopped) break;
      TRACE_TRACE(kTarget, "Waiting for next sync interval tick");
      co_await wait(task->timer, positive_seconds(conf::config()->sync_interval));
    }
    --running;
  }

  void first_sight(Root root) {
    TRACE_INFO(kTarget, "New knowledge base detected - ID: {}, Name: {}, Source Path: {}", root.id, root.name,
               root.path.value_or(""));
    std::error_code ec;
    if (!root.path) {
      TRACE_WARN(kTarget, "Found source_path is NULL, please Check base_id: {}", root.id);
    } else if (!fs::exists(*root.path, ec)) {
      TRACE_WARN(kTarget, "Knowledge base source path not found: {}", *root.path);
      TRACE_DEBUG(kTarget, "Skipping sync for invalid path");
    } else {
      TRACE_INFO(kTarget, "Initiating sync for knowledge base at path: {}", *root.path);
      clear_stale_lock(*root.path);
      setup_watch(root);
      TRACE_DEBUG(kTarget, "Spawning periodic sync task for knowledge base at path: {}", *root.path);
      root.periodic = std::make_shared<Periodic>(strand);
      asio::co_spawn(strand, run_periodic(root), asio::detached);
    }
    roots.emplace(root.id, std::move(root));
  }

  void gone(Root& root) {
    TRACE_INFO(kTarget, "Knowledge base removed - ID: {}, Name: {}, Source Path: {}", root.id, root.name,
               root.path.value_or(""));
    if (root.periodic) {
      root.periodic->stopped = true;
      root.periodic->timer.cancel();
    }
    if (!root.watched) return;
    if (auto stopped = watcher->unwatch(*root.path); stopped) {
      TRACE_INFO(kTarget, "Stopped watching path: {}", *root.path);
    } else {
      TRACE_ERROR(kTarget, "Failed to unwatch path {}: {}", *root.path, stopped.error());
    }
  }

  // Only top folders are synced: events below a sub-folder belong to its root's job.
  void apply(const std::vector<seaorm_db::entities::knowledge_base::Model>& rows) {
    std::map<std::int64_t, const seaorm_db::entities::knowledge_base::Model*> listed;
    for (const auto& row : rows) {
      if (!row.parent_id) listed[row.id] = &row;
    }
    for (auto it = roots.begin(); it != roots.end();) {
      if (listed.count(it->first)) {
        ++it;
        continue;
      }
      gone(it->second);
      it = roots.erase(it);
    }
    for (const auto& [id, row] : listed) {
      if (roots.count(id)) continue;
      first_sight(Root{id, row->name, row->created_by_user_id, row->team_id, row->source_path, false, nullptr});
    }
  }

  asio::awaitable<void> monitor() {
    ++running;
    TRACE_INFO(kTarget, "Database monitor thread started");
    while (!stopping) {
      TRACE_DEBUG(kTarget, "Querying root knowledge bases from database");
      auto query = [] {
        return seaorm_db::query::knowledge::base::KnowledgeBaseQuery::select_all_by_is_folder(seaorm_db::get_db(),
                                                                                              true);
      };
      auto rows = co_await blocking::run(query);
      if (stopping) break;
      if (rows) {
        TRACE_TRACE(kTarget, "Successfully retrieved {} root knowledge bases", rows->size());
        apply(*rows);
      } else {
        TRACE_ERROR(kTarget, "Error querying root knowledge bases: {}, error details: {}", rows.error().display(),
                    rows.error().debug());
      }
      auto owed_work = [self = shared_from_this()] { self->push_owed(); };
      co_await blocking::run(owed_work);
      const auto interval = positive_seconds(conf::config()->knowledge_base_scan_interval);
      TRACE_TRACE(kTarget, "Waiting {} seconds before next database check", interval.count());
      co_await wait(monitor_timer, interval);
    }
    --running;
  }
};

tl::expected<std::shared_ptr<LocalSync>, std::string> LocalSync::start(asio::any_io_executor executor,
                                                                       pipeline_job::ApalisConn queue,
                                                                       Options options) {
  auto state = std::make_shared<State>(executor, std::move(queue), options);
  auto watcher = fs_watch::Watcher::create(options.debounce);
  if (!watcher) return tl::unexpected("Failed to initialize file system monitor: " + watcher.error());
  state->watcher = std::move(*watcher);
  TRACE_INFO(kTarget, "File system monitor initialized successfully");
  asio::co_spawn(state->strand, state->monitor(), asio::detached);
  return std::shared_ptr<LocalSync>(new LocalSync(state));
}

asio::awaitable<void> LocalSync::stop() {
  auto s = state_;
  co_await asio::dispatch(asio::bind_executor(s->strand, asio::use_awaitable));
  s->stopping = true;
  s->monitor_timer.cancel();
  for (auto& [id, root] : s->roots) {
    if (root.periodic) root.periodic->timer.cancel();
  }
  // The watcher's thread ends here; a handler that runs is waited for.
  s->watcher.reset();
  asio::steady_timer poll(s->strand);
  while (s->running > 0) {
    poll.expires_after(std::chrono::milliseconds(20));
    boost::system::error_code ec;
    co_await poll.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  TRACE_INFO(kTarget, "Local folder sync stopped");
}

}  // namespace local_sync
