/*
 * Brings a folder's knowledge base in line with the folder, as one job that holds a lock file in
 * it. The first pass finds the base's hash, builds a profile of each side and compares them; the
 * second applies the difference. The job then keeps the lock and compares the knowledge base with
 * the first folder profile at intervals until both agree or its time is up. File and database work
 * runs through the blocking helpers while the coroutine waits. Failures that may pass are returned
 * as errors so that the job is tried again; other endings return no error.
 */
#include "pipeline_job/task/sync_folder/sync_folder.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "blocking/pool.hpp"
#include "conf/config.hpp"
#include "pipeline_job/task/sync_folder/progress.hpp"
#include "seaorm_db/connection.hpp"
#include "seaorm_db/entities/knowledge_base.hpp"
#include "seaorm_db/query/knowledge/base.hpp"
#include "tracing/tracing.hpp"

namespace pipeline_job::task::sync_folder {
namespace {

constexpr const char* kTarget = "pipeline_job::task::sync_folder";
namespace fs = std::filesystem;
// The settle loop ends before the worker's one-hour time-out would cut the run.
constexpr std::chrono::seconds kSettleBudget(3540);

// The folder's lock file, removed when the run ends in any way.
class FolderLock {
 public:
  // Takes no lock yet: acquire must report Created before the file belongs to this object.
  explicit FolderLock(std::string path) : path_(std::move(path)) {}
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock() {
    // Covers the exits that do not call release, such as an exception or a coroutine destroyed
    // while it waits. held_ is set just for a file this object created, so a run that met
    // another's lock leaves that file alone.
    if (held_) (void)release("Removed lock file after the run was stopped");
  }

  enum class Outcome { Created, Held, Failed };
  Outcome acquire() {
    // O_EXCL makes the check and the creation one step, so of two runs starting together one gets
    // the file and the other EEXIST. The file's existence is the lock, which is why the descriptor
    // can be closed right away.
    const int fd = ::open(path_.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
      if (errno == EEXIST) return Outcome::Held;
      TRACE_ERROR(kTarget, "Failed to create lock file: {}", std::strerror(errno));
      return Outcome::Failed;
    }
    ::close(fd);
    held_ = true;
    TRACE_INFO(kTarget, "Created lock file for folder sync");
    return Outcome::Created;
  }

  bool release(const char* done_message) {
    // Cleared before the removal, so the destructor does not try again, even when the removal
    // fails.
    held_ = false;
    std::error_code ec;
    if (!fs::remove(path_, ec)) {
      // remove also returns false with no error code when the file was already gone, hence the
      // fixed text for that case.
      TRACE_ERROR(kTarget, "Failed to remove lock file: {}",
                  ec ? ec.message() : std::string("No such file or directory"));
      return false;
    }
    TRACE_INFO(kTarget, "{}", done_message);
    return true;
  }

 private:
  std::string path_;
  bool held_ = false;
};

// The root row made for this folder by its user (through the knowledge-base routes).
tl::expected<std::optional<seaorm_db::entities::knowledge_base::Model>, NotAdded> root_row_for(
    const seaorm_db::DatabaseConnection& db, const SyncFolderIdentity& job) {
  seaorm_db::pg::Params p;
  // If the user has several root rows for the same path, the one with the lowest id is taken, so
  // repeated runs choose the same base.
  auto rows = seaorm_db::entities::knowledge_base::Ops::select(
      db,
      "is_folder AND parent_id IS NULL AND source_path = " + p.add(job.folder_path) +
          " AND created_by_user_id = " + p.add(job.user_id),
      p, "ORDER BY id LIMIT 1");
  if (!rows) return tl::unexpected(not_added(rows.error()));
  if (rows->empty()) return std::nullopt;
  return std::optional(std::move(rows->front()));
}

// The hash of the folder's knowledge base: its marker's while the job's user has a base
// with it; else the hash of the root row the user made for this folder, written into the
// marker. Nothing when the folder has no knowledge base: one the user deleted is not
// made again.
tl::expected<std::optional<std::string>, NotAdded> folder_hash(const seaorm_db::DatabaseConnection& db,
                                                               const SyncFolderIdentity& job) {
  const fs::path marker_path = fs::path(job.folder_path) / conf::config()->dunmarsh_file;
  TRACE_INFO(kTarget, "Checking for .dunmarsh file at: {}", marker_path.string());
  std::error_code absent;
  // This check only decides whether the line is logged; read_marker_hash finds out for itself
  // whether there is a marker.
  if (fs::exists(fs::symlink_status(marker_path, absent))) TRACE_INFO(kTarget, ".dunmarsh file found, reading content");
  auto hash = read_marker_hash(job.folder_path);
  if (!hash) {
    TRACE_ERROR(kTarget, "Failed to read .dunmarsh file: {}", hash.error());
    return tl::unexpected(NotAdded{hash.error()});
  }
  if (*hash) {
    TRACE_INFO(kTarget, "Successfully read .dunmarsh file");
    TRACE_INFO(kTarget, "Extracted hash from .dunmarsh: Some(\"{}\")", **hash);
    auto base =
        seaorm_db::query::knowledge::base::KnowledgeBaseQuery::select_by_hash_and_user_id(db, **hash, job.user_id);
    if (base) return *hash;
    // Only "not found" may fall through to the root row. Going on after another database error
    // could replace the hash of a marker whose base still exists.
    if (!base.error().is_not_found()) return tl::unexpected(not_added(base.error()));
  } else {
    TRACE_INFO(kTarget, "No .dunmarsh file found");
  }
  auto row = root_row_for(db, job);
  if (!row) return tl::unexpected(row.error());
  if (!*row) return std::optional<std::string>();
  // The marker must hold this hash before the folder profile is built, and the next run then finds
  // the base from the marker directly.
  if (auto written = write_marker_hash(job.folder_path, (*row)->hash); !written) {
    return tl::unexpected(NotAdded{written.error()});
  }
  TRACE_INFO(kTarget, "Folder takes the hash of its knowledge base {}: {}", (*row)->id, (*row)->hash);
  return std::optional<std::string>((*row)->hash);
}

// Result of the first pass. diff is set only when the whole pass succeeded, so a set diff implies
// that hash and local are set too. With diff empty, passing tells whether the job should fail and
// be tried again or end without an error.
struct FirstPass {
  std::optional<std::string> hash;
  std::optional<Profile> local;
  std::optional<ProfileDiff> diff;
  // Why the pass did not end, when the database did not answer: the job's next attempt
  // syncs the folder.
  std::optional<std::string> passing;
};

// Marker, both profiles and their difference; nothing when the run cannot go on.
FirstPass compare(const SyncFolderIdentity& job) {
  FirstPass out;
  const auto& db = seaorm_db::get_db();
  auto hash = folder_hash(db, job);
  if (!hash) {
    if (hash.error().may_pass) {
      TRACE_WARN(kTarget, "The folder's knowledge base could not be read, for a cause that may pass: {}",
                 hash.error().message);
      out.passing = hash.error().message;
    }
    return out;
  }
  // A folder without a knowledge base is a normal ending: passing stays empty, so the job is not
  // reported as failed.
  if (!*hash) {
    TRACE_WARN(kTarget, "No knowledge base for folder {}, nothing synced", job.folder_path);
    return out;
  }
  out.hash = *hash;
  TRACE_INFO(kTarget, "Building local and kb profiles from folder: {}", job.folder_path);
  // Built after folder_hash, which may just have changed the hash in the folder's marker.
  auto local = Profile::build_from_folder(job.user_id, job.team_id, job.folder_path);
  // Stopping here matters: a folder that could not be read must not be compared as if it were
  // empty, which would make its documents look removed.
  if (!local) {
    TRACE_ERROR(kTarget, "Failed to build the folder profile, nothing applied: {}", local.error());
    return out;
  }
  auto kb = Profile::build_from_knowledge_base(db, job.user_id, job.team_id, out.hash);
  if (!kb) {
    if (kb.error().may_pass()) {
      TRACE_WARN(kTarget, "The knowledge base profile could not be read, for a cause that may pass: {}",
                 kb.error().display());
      out.passing = kb.error().display();
    } else {
      TRACE_ERROR(kTarget, "Failed to build the knowledge base profile, nothing applied: {}", kb.error().display());
    }
    return out;
  }
  // The difference is taken before local is moved into the result, since the move empties it.
  out.diff = local->diff(*kb);
  out.local = std::move(*local);
  return out;
}

// Directories are entries of the profile too, so the size of details would count too many.
std::int64_t files_in(const Profile& local) {
  return std::count_if(local.details.begin(), local.details.end(), [](const auto& e) { return !e.second.is_dir; });
}

// Suspends the coroutine on its own executor, so no thread is blocked during the wait.
boost::asio::awaitable<void> pause(std::chrono::seconds wait) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, wait);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

}  // namespace

// Applies the three kinds of change and counts what should be tried again. Renamed, moved and
// removed entries share one counter and added files have their own, because the caller words its
// error differently for them.
LeftForNextAttempt process_all(const seaorm_db::DatabaseConnection& db, const ProfileDiff& diff, const ApalisConn& conn,
                               std::stop_token stop) {
  TRACE_INFO(kTarget, "Processing all changes");
  // New directories come first: the later steps for modified entries and added files take the
  // bases created here as input.
  const CreatedBases created = create_added_directories(db, diff);
  LeftForNextAttempt left;
  left.changed = process_modified(db, diff, created);
  left.changed += process_removed(db, diff);
  // Only the uploads receive the stop token; the steps before them are not told of a stop request.
  left.added = upload_added_files(db, diff, created, conn, stop);
  if (!left.any()) TRACE_INFO(kTarget, "All changes processed successfully");
  if (left.added > 0) TRACE_WARN(kTarget, "{} added files were not recorded, for a cause that may pass", left.added);
  if (left.changed > 0)
    TRACE_WARN(kTarget, "{} renamed, moved or removed entries were not applied, for a cause that may pass",
               left.changed);
  return left;
}

// Takes the job and connection by value, so they live in the coroutine's frame and stay valid
// across the waits.
boost::asio::awaitable<JobResult> sync_folder(SyncFolderIdentity job, ApalisConn conn) {
  const auto started = std::chrono::steady_clock::now();
  TRACE_INFO(kTarget, "========== STARTING FOLDER SYNC ==========");
  TRACE_INFO(kTarget, "Folder path: {}", job.folder_path);
  TRACE_INFO(kTarget, "==========================================");
  std::error_code ec;
  // A missing folder ends the job without an error, so it is not asked to be tried again.
  if (!fs::is_directory(job.folder_path, ec)) {
    TRACE_ERROR(kTarget, "Folder path does not exist: {}", job.folder_path);
    co_return JobResult();
  }
  const std::string lock_path = (fs::path(job.folder_path) / conf::config()->sync_lock_file).string();
  FolderLock lock(lock_path);
  switch (lock.acquire()) {
    // Another run owns the folder. This one ends without an error and leaves the lock file where
    // it is.
    case FolderLock::Outcome::Held:
      TRACE_WARN(kTarget, "Sync already in progress for folder: {}", job.folder_path);
      co_return JobResult();
    case FolderLock::Outcome::Failed: co_return JobResult();
    case FolderLock::Outcome::Created: break;
  }

  auto first_work = [job, lock_path] {
    FirstPass first = compare(job);
    // Recorded as soon as the folder was read, even if the knowledge base could not be, so that
    // running_sync can report the count while the changes are applied.
    if (first.local) record_files_seen(lock_path, files_in(*first.local));
    return first;
  };
  FirstPass first = co_await blocking::run(first_work);
  // No difference means the pass stopped early. A cause that may pass is returned as an error,
  // after the lock is gone, so the next attempt can take it; otherwise the job ends quietly.
  if (!first.diff) {
    lock.release("Removed lock file - nothing applied");
    if (first.passing) {
      co_return tl::unexpected(
          JobError::passing(fmt::format("The folder could not be compared with its knowledge base: {}; the sync is "
                                        "tried again",
                                        *first.passing)));
    }
    co_return JobResult();
  }
  if (!first.diff->has_changes()) {
    TRACE_INFO(kTarget, "No changes found in profiles, skipping sync");
    lock.release("Removed lock file - no changes needed");
    co_return JobResult();
  }
  // The pointer refers into first, which stays in the coroutine's frame until the work has been
  // awaited.
  auto apply = [diff = &*first.diff, conn](std::stop_token stop) {
    return process_all(seaorm_db::get_db(), *diff, conn, stop);
  };
  const LeftForNextAttempt left = co_await blocking::run_stoppable(apply);
  // The rows of this run cannot all settle: the job's next attempt does what is missing,
  // and the folder is free meanwhile.
  if (left.any()) {
    lock.release("Removed lock file - files left for the next attempt");
    // Added files take precedence: when both counters are above zero, the message gives the number
    // of added files alone.
    if (left.added > 0)
      co_return tl::unexpected(JobError::passing(
          fmt::format("{} files of the folder were not recorded; the sync is tried again", left.added)));
    co_return tl::unexpected(JobError::passing(fmt::format(
        "{} renamed, moved or removed entries of the folder were not applied; the sync is tried again", left.changed)));
  }

  // The first check waits one interval, to give the documents just handed over time to be worked
  // on.
  co_await pause(std::chrono::seconds(conf::config()->attempt_interval));
  const std::int64_t limit = conf::config()->max_attempts;
  // The lock is held through this loop, so another sync of the folder ends at once as "already in
  // progress". The limit counts waits, not checks: with a limit of 3, the profiles are compared up
  // to four times, at attempts 0 to 3.
  for (std::int64_t attempt = 0;;) {
    if (!first.hash) {
      TRACE_INFO(kTarget, "No hash found, removing lock file and exiting");
      lock.release("Removed lock file - no hash found");
      break;
    }
    // Only the knowledge base is read again. It is compared with the folder as it was at the
    // start, so files changed since then are not noticed in this run.
    auto again = [job, hash = first.hash, local = &*first.local] {
      auto kb = Profile::build_from_knowledge_base(seaorm_db::get_db(), job.user_id, job.team_id, hash);
      // True means "check again". A knowledge base that could not be read counts as unsettled, so
      // a brief database failure costs one round and does not end the job.
      return kb ? !local->diff(*kb).settled() : true;
    };
    if (!co_await blocking::run(again)) {
      lock.release("Removed lock file - sync complete");
      break;
    }
    const std::chrono::seconds wait(conf::config()->attempt_interval);
    // The coming wait is counted in advance, so the loop does not begin one that would overrun the
    // budget. With a wait of 300 seconds, 3200 seconds elapsed give 3500 and the loop goes on;
    // 3300 give 3600, above 3540, and it stops.
    const bool out_of_time = std::chrono::steady_clock::now() - started + wait > kSettleBudget;
    // Reaching either bound releases the folder and ends the job without an error; documents that
    // are still unsettled stay as they are.
    if (attempt >= limit || out_of_time) {
      TRACE_WARN(kTarget, "Max time reached (12 hours) waiting for sync.");
      lock.release("Removed lock file after timeout");
      break;
    }
    co_await pause(wait);
    ++attempt;
    if (attempt % 60 == 0) {
      TRACE_INFO(kTarget, "Still checking profiles. Minutes {}/{}", attempt * 5, limit * 5);
    } else {
      TRACE_DEBUG(kTarget, "Checking profiles again. Attempt {}/{}", attempt, limit);
    }
  }
  TRACE_INFO(kTarget, "Folder sync completed successfully");
  co_return JobResult();
}

}  // namespace pipeline_job::task::sync_folder
