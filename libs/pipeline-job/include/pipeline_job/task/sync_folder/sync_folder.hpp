#pragma once
// The "sync-folder" handler: under the folder's lock file, compares the folder with the
// knowledge base that mirrors it and applies the difference (modified entries, then
// removed, then added), then waits until the stored rows catch up with the folder.
#include <cstdint>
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

// Always succeeds for the queue; what went wrong is in the log. The lock file is removed
// on every way out, cancellation included.
boost::asio::awaitable<JobResult> sync_folder(SyncFolderIdentity job, ApalisConn conn);

// The appliers, blocking. Each logs its own failures and completes. Points are changed
// before rows, and every point change names the document's knowledge base too.
void process_modified(const seaorm_db::DatabaseConnection& db, const ProfileDiff& diff);
void process_removed(const seaorm_db::DatabaseConnection& db, const ProfileDiff& diff);
void process_added(const seaorm_db::DatabaseConnection& db, const ProfileDiff& diff, const ApalisConn& conn,
                   std::stop_token stop);
void process_all(const seaorm_db::DatabaseConnection& db, const ProfileDiff& diff, const ApalisConn& conn,
                 std::stop_token stop);

// Records one synced file as a document of the knowledge base (converted first where its
// type needs it) and queues its parse; a document of that base with the same content is
// reused (and parsed again when it had failed). The id of the document. Blocking.
tl::expected<std::int64_t, std::string> handle_upload_file(const seaorm_db::DatabaseConnection& db,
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
