#pragma once
// The "sync-folder" handler: under the folder's lock file, compares the folder with the
// knowledge base that mirrors it and applies the difference (modified entries, then
// removed, then added), then waits until the stored rows catch up with the folder (a
// document that failed counts as caught up: the next sync retries it).
#include <cstddef>
#include <cstdint>
#include <map>
#include <stop_token>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "pipeline_job/apalis.hpp"
#include "pipeline_job/errors.hpp"
#include "pipeline_job/job_error.hpp"
#include "pipeline_job/task/payloads.hpp"
#include "pipeline_job/task/sync_folder/profile.hpp"

namespace pipeline_job::task::sync_folder {

// Succeeds for the queue unless files were left without a document, or entries renamed,
// moved or removed were left as they were, for a cause that may pass: then the run fails
// as one that may pass once it has done the rest, and the job's next attempt does them.
// What else went wrong is in the log. The lock file is removed on every way out,
// cancellation included.
boost::asio::awaitable<JobResult> sync_folder(SyncFolderIdentity job, ApalisConn conn);

// Knowledge-base ids (decimal) of the directories a run created, by directory hash.
using CreatedBases = std::map<std::string, std::string>;

// The appliers, blocking. Each logs its own failures and completes. Points are changed
// before rows, and every point change names the document's knowledge base too. Each
// tells how many entries it left for a cause that may pass (the database, the vector
// server or the job queue did not answer); a failure that will not pass counts for none.
// The added directories get their knowledge bases first (parents before children), so
// that entries moved into them move in the same run.
CreatedBases create_added_directories(const seaorm_db::DatabaseConnection& db, const ProfileDiff& diff);
// Renames and moves, in place: a moved entry keeps its rows and points.
std::size_t process_modified(const seaorm_db::DatabaseConnection& db, const ProfileDiff& diff,
                             const CreatedBases& created);
// Removed folders go with every knowledge base still below them (the points of all of
// them first), then removed files.
std::size_t process_removed(const seaorm_db::DatabaseConnection& db, const ProfileDiff& diff);
// The number of added files left without a document for a cause that may pass.
std::size_t upload_added_files(const seaorm_db::DatabaseConnection& db, const ProfileDiff& diff,
                               const CreatedBases& created, const ApalisConn& conn, std::stop_token stop);

// What a run left for the job's next attempt, for a cause that may pass.
struct LeftForNextAttempt {
  std::size_t added = 0;    // added files without a document
  std::size_t changed = 0;  // modified or removed entries left as they were
  bool any() const { return added > 0 || changed > 0; }
};
// Directories, modified, removed, then the added files, each step done whatever the
// others left.
LeftForNextAttempt process_all(const seaorm_db::DatabaseConnection& db, const ProfileDiff& diff, const ApalisConn& conn,
                               std::stop_token stop);

// How many added files a run converts and records at the same time: the office suite is
// bound by the processor, and the rest of the blocking pool stays free for requests.
std::size_t files_at_once();

// Why a synced file has no document yet, or the folder was not read against its base:
// `may_pass` when another run may do it (the database or the job queue did not answer,
// the office suite did not run).
struct NotAdded {
  std::string message;
  bool may_pass = false;
};
NotAdded not_added(const seaorm_db::DataBaseErr& error);

// Records one synced file as a document of the knowledge base (converted first where its
// type needs it) and queues its parse; a document of that base with the same content is
// reused (and parsed again when it had failed). A file refused, or one whose conversion
// failed for what it holds, is recorded as a failed document that says why. The id of
// the document. Blocking.
tl::expected<std::int64_t, NotAdded> handle_upload_file(const seaorm_db::DatabaseConnection& db,
                                                           const std::string& hash, const std::string& source_path,
                                                           const ApalisConn& conn, std::int64_t user_id,
                                                           std::int64_t team_id, std::int64_t knowledge_base_id,
                                                           std::stop_token stop);

// Queues the document's parse, retrying three times after 1, 2 and 4 seconds. Blocking.
tl::expected<void, errors::SyncFolderError> trigger_document_parse(const ApalisConn& conn, std::int64_t user_id,
                                                                   std::int64_t team_id, std::int64_t document_id,
                                                                   std::int64_t knowledge_base_id,
                                                                   std::stop_token stop = {});

}  // namespace pipeline_job::task::sync_folder
