#pragma once
// A running folder sync's progress, kept in the folder's lock file for the document
// list: the number of supported files the run found in the folder. The lock file is
// there only while a sync holds the folder.
#include <cstdint>
#include <optional>
#include <string>

namespace pipeline_job::task::sync_folder {

struct RunningSync {
  bool running = false;
  std::optional<std::int64_t> files_seen;  // once the run has read the folder
};

// Writes {"files_seen": n} into the lock file; a failure is logged, the run goes on.
void record_files_seen(const std::string& lock_path, std::int64_t files_seen);

// The sync that holds the folder now, as its lock file tells.
RunningSync running_sync(const std::string& folder_path);

}  // namespace pipeline_job::task::sync_folder
