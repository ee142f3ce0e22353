// A root's watch: every relevant change queues one folder-sync job for the root, unless a
// sync holds the folder (that run, or the next periodic sync, picks the change up).
#include <filesystem>

#include "conf/config.hpp"
#include "state.hpp"
#include "tracing/tracing.hpp"

namespace local_sync {
namespace {

namespace fs = std::filesystem;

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
  std::weak_ptr<State> weak = weak_from_this();
  auto watched = watcher->watch(path, [weak, path, user = root.user_id, team = root.team_id](fs_watch::Event event) {
    if (auto self = weak.lock(); self && !self->stopping) self->handle_fs_event(path, user, team, event);
  });
  if (!watched) {
    TRACE_ERROR(kTarget, "Failed to watch path {}: {}", path, watched.error());
    return;
  }
  root.watched = true;
  TRACE_INFO(kTarget, "Started watching path: {}", path);
}

// On the watcher's thread, one event at a time.
void LocalSync::State::handle_fs_event(const std::string& path, std::int64_t user_id, std::int64_t team_id,
                                       const fs_watch::Event& event) {
  TRACE_INFO(kTarget, "Received filesystem event for path {}: {}", path, fs_watch::debug_text(event));
  const auto cfg = conf::config();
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
  std::error_code ec;
  if (fs::exists(fs::path(path) / cfg->sync_lock_file, ec)) {
    TRACE_WARN(kTarget, "Sync already in progress for path: {}, skipping", path);
    return;
  }
  TRACE_INFO(kTarget, "Queueing sync task for path: {}", path);
  send_sync_task(queue, path, user_id, team_id);
  TRACE_DEBUG(kTarget, "Sync task queued successfully");
}

}  // namespace local_sync
