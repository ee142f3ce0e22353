// The knowledge-base processor: applies each poll's folder knowledge bases. A root seen
// for the first time has a stale lock file cleared, then gets a watch and a periodic task
// that syncs it; a root that left the list loses both.
#include <filesystem>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "blocking/pool.hpp"
#include "conf/config.hpp"
#include "state.hpp"
#include "tracing/tracing.hpp"

namespace local_sync {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;

// A lock file found at a root's first sight is left from an earlier run of the program,
// unless it was made since this service started: a sync of this run holds it (one an
// earlier run queued, which the workers took before this service reached the folder).
void clear_stale_lock(const std::string& path, fs::file_time_type service_started) {
  const fs::path lock = fs::path(path) / conf::config()->sync_lock_file;
  std::error_code ec;
  // The link itself is looked at, not its target, so a lock that is a dangling symlink is still
  // found and removed.
  if (!fs::exists(fs::symlink_status(lock, ec))) {
    TRACE_DEBUG(kTarget, "No lock file found, proceeding with sync");
    return;
  }
  // A lock as old as the service or newer stays: with a start at 12:00:00, one from 12:00:03 is
  // kept and one from 11:59:50 removed. If the time cannot be read, the lock counts as stale.
  if (const auto made = fs::last_write_time(lock, ec); !ec && made >= service_started) {
    TRACE_INFO(kTarget, "Lock file {} belongs to a sync of this run, left in place", lock.string());
    return;
  }
  TRACE_INFO(kTarget, "Detected existing lock file at: {}", lock.string());
  TRACE_DEBUG(kTarget, "Attempting to remove stale lock file");
  if (fs::remove(lock, ec)) {
    TRACE_INFO(kTarget, "Successfully cleared stale lock file: {}", lock.string());
    TRACE_DEBUG(kTarget, "Queuing sync task after lock removal");
  } else {
    TRACE_ERROR(kTarget, "Failed to remove lock file: {}", lock.string());
    TRACE_ERROR(kTarget, "Lock removal error details: {}", ec.message());
  }
}

}  // namespace

void LocalSync::State::spawn_kb_processor() {
  TRACE_INFO(kTarget, "Spawning root knowledge base processor thread");
  asio::co_spawn(strand, process_knowledge_bases(), asio::detached);
}

asio::awaitable<void> LocalSync::State::process_knowledge_bases() {
  ++running;
  TRACE_INFO(kTarget, "Root knowledge base processor thread started - Initializing components");
  TRACE_DEBUG(kTarget, "Entering main processing loop");
  for (;;) {
    boost::system::error_code ec;
    KbMessage message = co_await channel->async_receive(asio::redirect_error(asio::use_awaitable, ec));
    // Messages buffered before the channel closed can still be received without an error, so
    // `stopping` is tested as well and they are dropped.
    if (ec || stopping) {
      if (!stopping) TRACE_WARN(kTarget, "Knowledge base processor channel closed - Shutting down processor");
      break;
    }
    // A failed poll leaves the roots as they are. Treated as an empty list, it would end every
    // watch and periodic task.
    if (auto* error = std::get_if<seaorm_db::DataBaseErr>(&message)) {
      TRACE_ERROR(kTarget, "Error processing root knowledge bases in main thread");
      TRACE_ERROR(kTarget, "Error details: {}", error->debug());
      TRACE_ERROR(kTarget, "Error message: {}", error->display());
      continue;
    }
    TRACE_TRACE(kTarget, "Processing knowledge base changes");
    process_kb_changes(std::get<Scan>(message));
  }
  --running;
}

// Only top folders are synced: events below a sub-folder belong to its root's job.
void LocalSync::State::process_kb_changes(const Scan& scan) {
  TRACE_TRACE(kTarget, "Processing {} root knowledge bases", scan.bases.size());
  // The pointers lead into `scan.bases`, so the map must not outlive the scan.
  std::map<std::int64_t, const seaorm_db::entities::knowledge_base::Model*> listed;
  for (const auto& row : scan.bases) {
    if (!row.parent_id) listed[row.id] = &row;
  }
  std::vector<std::int64_t> gone;
  for (const auto& [id, root] : roots) {
    // Absence counts only for roots taken before the poll began. With a poll begun at 10.0 s, a
    // root added at 10.2 s and rows without it at 10.5 s, 10.2 < 10.0 is false and the root stays;
    // the next poll decides.
    if (!listed.count(id) && root.since < scan.begun) gone.push_back(id);
  }
  std::vector<Root> found;
  for (const auto& [id, row] : listed) {
    if (!roots.count(id))
      found.push_back(
          Root{id, row->name, row->created_by_user_id, row->team_id, row->source_path, false, nullptr, nullptr, {}});
  }
  // Removal goes first: when a folder's base was replaced by one with a new id, the old watch ends
  // before the new root sets up its own on the same path.
  handle_removed_kbs(gone);
  handle_new_kbs(found);
}

// Serves both the scans and `add_folder`, on the strand. Callers pass only ids that `roots` lacks,
// since `emplace` would not replace an entry whose watch and task already run.
void LocalSync::State::handle_new_kbs(const std::vector<Root>& found) {
  if (roots.empty() && !found.empty())
    TRACE_INFO(kTarget, "Starting initial sync process for {} root knowledge bases", found.size());
  for (Root root : found) {
    TRACE_INFO(kTarget, "New knowledge base detected - ID: {}, Name: {}, Source Path: {}", root.id, root.name,
               root.path.value_or(""));
    TRACE_DEBUG(kTarget, "Processing knowledge base ID: {}, Path: {}", root.id,
                root.path ? "Some(\"" + *root.path + "\")" : std::string("None"));
    std::error_code ec;
    if (!root.path) {
      TRACE_WARN(kTarget, "Found source_path is NULL, please Check base_id: {}", root.id);
    } else if (!fs::exists(*root.path, ec)) {
      TRACE_WARN(kTarget, "Knowledge base source path not found: {}", *root.path);
      TRACE_DEBUG(kTarget, "Skipping sync for invalid path");
    } else {
      TRACE_INFO(kTarget, "Initiating sync for knowledge base at path: {}", *root.path);
      // The lock goes before the first sync is queued, so that job does not meet a leftover from
      // an earlier run.
      clear_stale_lock(*root.path, started);
      setup_watch(root);
      TRACE_DEBUG(kTarget, "Spawning periodic sync task for knowledge base at path: {}", *root.path);
      // Must be set before `run_periodic` copies the root: the copy and the entry in `roots` then
      // share one `Periodic`, through which a removal reaches the running task.
      root.periodic = std::make_shared<Periodic>(strand);
      asio::co_spawn(strand, run_periodic(root), asio::detached);
    }
    // A root without a usable path is stored too, with no watch or task, so later scans take it as
    // known and do not repeat the warning.
    root.since = std::chrono::steady_clock::now();
    roots.emplace(root.id, std::move(root));
  }
}

void LocalSync::State::handle_removed_kbs(const std::vector<std::int64_t>& gone) {
  for (const std::int64_t id : gone) {
    auto it = roots.find(id);
    if (it == roots.end()) continue;
    Root& root = it->second;
    TRACE_INFO(kTarget, "Knowledge base removed - ID: {}, Name: {}, Source Path: {}", root.id, root.name,
               root.path.value_or(""));
    if (root.periodic) {
      // Both are needed: the cancel ends only a wait in progress, while the flag stops a task that
      // is just then queuing a job on the pool.
      root.periodic->stopped = true;
      root.periodic->timer.cancel();
    }
    if (root.watched) {
      // The watch ends before its receiver, so the mark that ends the receiver comes behind the
      // events already sent.
      if (auto stopped = watcher->unwatch(*root.path); stopped) {
        TRACE_INFO(kTarget, "Stopped watching path: {}", *root.path);
        end_events(root);
      } else {
        TRACE_ERROR(kTarget, "Failed to unwatch path {}: {}", *root.path, stopped.error());
      }
    }
    roots.erase(it);
  }
}

// Queues the first sync at once, then one per interval. The root is held by value because its
// entry in `roots` may be erased while the task is suspended; `path` must be set.
asio::awaitable<void> LocalSync::State::run_periodic(Root root) {
  ++running;
  auto task = root.periodic;
  TRACE_DEBUG(kTarget, "Creating interval timer with {} second interval", conf::config()->sync_interval);
  while (!stopping && !task->stopped) {
    // The job runs on a pool thread, off the strand, so it carries its own copies of the queue
    // handle and the root.
    auto sync = [queue = queue, root] {
      TRACE_INFO(kTarget, "Running periodic sync for path: {}", *root.path);
      send_sync_task(queue, *root.path, root.user_id, root.team_id);
    };
    co_await blocking::run(sync);
    if (stopping || task->stopped) break;
    TRACE_TRACE(kTarget, "Waiting for next sync interval tick");
    const std::int64_t seconds = conf::config()->sync_interval;
    // The wait starts after the push: with an interval of 300 and a push of 2 seconds, jobs are
    // about 302 seconds apart. Zero or less becomes 1 second.
    task->timer.expires_after(std::chrono::seconds(seconds > 0 ? seconds : 1));
    boost::system::error_code ec;
    co_await task->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  // `stop` waits for this count to reach zero before it destroys the watcher, so each way out of
  // the loop must pass here.
  --running;
}

}  // namespace local_sync
