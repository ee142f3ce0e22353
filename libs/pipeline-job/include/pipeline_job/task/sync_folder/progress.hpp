#pragma once
// A synced folder's sync as the document list shows it. The running sync keeps its
// progress in the folder's lock file (there only while a sync holds the folder): the
// number of supported files the run found in the folder; the stored rows tell how many
// of the folder's documents are done or failed.
#include <cstdint>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "seaorm_db/error.hpp"
#include "seaorm_db/pool.hpp"
#include "seaorm_db/query/permission.hpp"

namespace pipeline_job::task::sync_folder {

struct RunningSync {
  bool running = false;
  std::optional<std::int64_t> files_seen;  // once the run has read the folder
};

struct FolderProgress {
  RunningSync run;
  std::int64_t done = 0;
  std::int64_t failed = 0;
};

// Writes {"files_seen": n} into the lock file; a failure is logged, the run goes on.
void record_files_seen(const std::string& lock_path, std::int64_t files_seen);

// The sync that holds the folder now, as its lock file tells.
RunningSync running_sync(const std::string& folder_path);

// The sync of the synced folder that this knowledge base belongs to (its top folder's,
// for a sub-folder too), counting the documents across the whole folder that `readable`
// admits; nothing for a base that is no synced folder's. Blocking.
tl::expected<std::optional<FolderProgress>, seaorm_db::DbErr> folder_progress(
    const seaorm_db::DatabaseConnection& db, const seaorm_db::query::permission::ReadableDocuments& readable,
    std::int64_t knowledge_base_id);

}  // namespace pipeline_job::task::sync_folder
