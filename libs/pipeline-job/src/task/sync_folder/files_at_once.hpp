#pragma once
// The added files of a sync, recorded several at once: each file's conversion runs the
// office suite for a second or more, which one after the other made a large folder's
// first sync take most of an hour.
#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "pipeline_job/apalis.hpp"
#include "seaorm_db/pool.hpp"

namespace pipeline_job::task::sync_folder {

struct AddedFile {
  std::string entry_hash;  // the profile's key, for the log
  std::string content_hash;
  std::string source_path;
  std::int64_t knowledge_base_id = 0;
};

// Records every group's files (handle_upload_file), the files of one group in their
// order and the groups on up to files_at_once() pool threads. Each file's outcome is
// logged. Returns once every file begun has ended, with the number of files left without
// a document for a cause that may pass; `stop` ends the run early. Blocking.
std::size_t upload_files_at_once(std::vector<std::vector<AddedFile>> groups, const seaorm_db::DatabaseConnection& db,
                          const ApalisConn& conn, std::int64_t user_id, std::int64_t team_id, std::stop_token stop);

}  // namespace pipeline_job::task::sync_folder
