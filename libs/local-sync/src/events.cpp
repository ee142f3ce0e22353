/*
 * Sorts out watcher events that cannot change what a sync finds, passing an event as soon as one
 * of its paths matters.
 */
#include <filesystem>

#include "conf/config.hpp"
#include "local_sync/folder_sync.hpp"
#include "pipeline_job/task/sync_folder/profile.hpp"
#include "seaorm_db/protocol/knowledge_documents.hpp"
#include "utils/utf8.hpp"

namespace local_sync {

bool is_relevant(const fs_watch::Event& event) {
  namespace fs = std::filesystem;
  const auto cfg = conf::config();
  for (const auto& path : event.paths) {
    const std::string name = fs::path(path).filename().string();
    if (name == cfg->sync_lock_file || pipeline_job::task::sync_folder::is_marker_file_name(name)) continue;
    std::error_code ec;
    // A deleted path is no regular file, so its removal counts whatever its type was, as does a
    // directory.
    if (fs::is_regular_file(path, ec) &&
        !seaorm_db::protocol::knowledge_documents::is_supported_file(utils::utf8::lossy(path))) {
      continue;
    }
    return true;
  }
  return false;
}

}  // namespace local_sync
