// A root's watch: the watcher's thread hands each event into the root's bounded channel,
// and the root's receiver task handles them one by one: every relevant change queues one
// folder-sync job for the root; a change while a sync holds the folder queues one more
// sync once the sync's lock is gone (the running one may have listed the folder before
// the change). A slow queue thus holds up no other folder.
#include <filesystem>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "blocking/pool.hpp"

#include "conf/config.hpp"
#include "state.hpp"
#include "tracing/tracing.hpp"

namespace local_sync {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;

void log_kind(const fs_watch::Event& event) {
  std::string paths;
  for (const auto& p : event.paths) paths += (paths.empty() ? "\"" : ", \"") + p + "\"";
  paths = "[" + paths + "]";
  using K = fs_watch::EventKind;
  switch (event.kind) {
    case K::Rename:
      TRACE_INFO(kTarget, "Detected rename operation - Path(s): {}", paths);
      TRACE_DEBUG(kTarget, "Rename event will trigger resync of affected paths");
      break;
    case K::ModifyData:
      TRACE_INFO(kTarget, "Detected file content modification - Path(s): {}", paths);
      TRACE_DEBUG(kTarget, "Content change will trigger resync of modified files");
      break;
    case K::CreateFile:
      TRACE_INFO(kTarget, "New file created - Path(s): {}", paths);
      TRACE_DEBUG(kTarget, "New file will be added to knowledge base");
      break;
    case K::CreateFolder:
      TRACE_INFO(kTarget, "New directory created - Path(s): {}", paths);
      TRACE_DEBUG(kTarget, "New directory will be scanned for content");
      break;
    case K::RemoveFile:
      TRACE_INFO(kTarget, "File deleted - Path(s): {}", paths);
      TRACE_DEBUG(kTarget, "Deleted file will be removed from knowledge base");
      break;
    case K::RemoveFolder:
      TRACE_INFO(kTarget, "Directory deleted - Path(s): {}", paths);
      TRACE_DEBUG(kTarget, "Directory deletion will trigger cleanup of contained files");
      break;
    default:
      TRACE_DEBUG(kTarget, "Unhandled filesystem event type - Kind: {}, Path(s): {}", fs_watch::kind_name(event.kind),
                  paths);
  }
}

}  // namespace

void LocalSync::State::setup_watch(Root& root) {
  const std::string path = *root.path;
  auto events = std::make_shared<EventChannel>(strand, kEventChannelCapacity);
  std::weak_ptr<State> weak = weak_from_this();
  // On the watcher's thread: waits while the channel is full, so no event is dropped.
  auto watched = watcher->watch(path, [weak, events](fs_watch::Event event) {
    auto self = weak.lock();
    if (!self || self->stopping) return;
    try {
      events->async_send(boost::system::error_code(), std::move(event), asio::use_future).get();
    } catch (const boost::system::system_error& e) {
      if (!self->stopping) TRACE_ERROR(kTarget, "Failed to send event to channel: {}", e.code().message());
    }
  });
  if (!watched) {
    TRACE_ERROR(kTarget, "Failed to watch path {}: {}", path, watched.error());
    return;
  }
  root.watched = true;
  root.events = events;
  TRACE_INFO(kTarget, "Started watching path: {}", path);
  asio::co_spawn(strand, receive_events(root), asio::detached);
}

// The root's events one at a time, in the order the watcher gave them.
asio::awaitable<void> LocalSync::State::receive_events(Root root) {
  ++running;
  bool sync_after_lock = false;
  for (;;) {
    auto [ended, event] = co_await root.events->async_receive(asio::as_tuple(asio::use_awaitable));
    if (ended || stopping) break;
    auto handle = [self = shared_from_this(), root, event = std::move(event), pending = &sync_after_lock] {
      self->handle_fs_event(*root.path, root.user_id, root.team_id, event, *pending);
    };
    co_await blocking::run(handle);
  }
  --running;
}

void LocalSync::State::end_events(const Root& root) {
  if (!root.events) return;
  auto events = root.events;
  auto send_end = [events]() -> asio::awaitable<void> {
    co_await events->async_send(asio::error::eof, fs_watch::Event{}, asio::as_tuple(asio::use_awaitable));
  };
  asio::co_spawn(strand, send_end(), asio::detached);
}

// On the root's receiver task, one event at a time.
void LocalSync::State::handle_fs_event(const std::string& path, std::int64_t user_id, std::int64_t team_id,
                                       const fs_watch::Event& event, bool& sync_after_lock) {
  TRACE_INFO(kTarget, "Received filesystem event for path {}: {}", path, fs_watch::debug_text(event));
  const auto cfg = conf::config();
  std::error_code ec;
  const bool locked = fs::exists(fs::path(path) / cfg->sync_lock_file, ec);
  // The lock's removal comes as an event of its own, so a change held back is never lost.
  if (sync_after_lock && !locked) {
    sync_after_lock = false;
    TRACE_INFO(kTarget, "Queueing the sync held back for path: {}", path);
    send_sync_task(queue, path, user_id, team_id);
    return;
  }
  if (!is_relevant(event)) {
    TRACE_INFO(kTarget, "Ignoring event for {}, {}, or unsupported file", cfg->sync_lock_file, cfg->dunmarsh_file);
    return;
  }
  if (event.kind == fs_watch::EventKind::Access) {
    TRACE_DEBUG(kTarget, "File access event - Path(s): {}", fs_watch::debug_text(event));
    TRACE_DEBUG(kTarget, "Skipping file access event");
    return;
  }
  log_kind(event);
  if (locked) {
    TRACE_WARN(kTarget, "Sync already in progress for path: {}, skipping", path);
    TRACE_INFO(kTarget, "One more sync for path {} follows when the running one ends", path);
    sync_after_lock = true;
    return;
  }
  TRACE_INFO(kTarget, "Queueing sync task for path: {}", path);
  send_sync_task(queue, path, user_id, team_id);
  TRACE_DEBUG(kTarget, "Sync task queued successfully");
}

}  // namespace local_sync
