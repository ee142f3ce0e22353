#include "files_at_once.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "blocking/job.hpp"
#include "pipeline_job/task/sync_folder/sync_folder.hpp"
#include "tracing/tracing.hpp"

namespace pipeline_job::task::sync_folder {
namespace {

constexpr const char* kTarget = "pipeline_job::task::sync_folder";
// A sync never holds more than a quarter of the blocking pool.
constexpr std::size_t kMostAtOnce = blocking::kThreads / 4;

// What the workers share; they may outlive the caller's frame only when dropped, and then
// hold it themselves.
struct Shared {
  Shared(std::vector<std::vector<AddedFile>> g, seaorm_db::DatabaseConnection d, ApalisConn c, std::int64_t user,
         std::int64_t team, std::stop_token s)
      : groups(std::move(g)), db(std::move(d)), conn(std::move(c)), user_id(user), team_id(team), stop(std::move(s)) {}
  std::vector<std::vector<AddedFile>> groups;
  seaorm_db::DatabaseConnection db;
  ApalisConn conn;
  std::int64_t user_id;
  std::int64_t team_id;
  std::stop_token stop;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> left{0};  // files another run is to add
};

void upload_one(Shared& run, const AddedFile& file, std::stop_token stop) {
  TRACE_INFO(kTarget, "Processing added file: {} (parent_kb_id: {})", file.entry_hash, file.knowledge_base_id);
  auto uploaded = handle_upload_file(run.db, file.content_hash, file.source_path, run.conn, run.user_id, run.team_id,
                                     file.knowledge_base_id, stop);
  if (uploaded) {
    TRACE_INFO(kTarget, "Successfully uploaded file: {}", file.entry_hash);
  } else {
    TRACE_ERROR(kTarget, "Failed to upload file {}, {}", file.source_path, uploaded.error().message);
    if (uploaded.error().may_pass) run.left.fetch_add(1);
  }
}

// One worker: takes the next group until none is left or the run is stopped.
void work_through(Shared& run, std::stop_token own) {
  std::stop_source both;
  std::stop_callback by_run(run.stop, [&both] { both.request_stop(); });
  std::stop_callback by_job(own, [&both] { both.request_stop(); });
  for (std::size_t i; !both.stop_requested() && (i = run.next.fetch_add(1)) < run.groups.size();) {
    for (const auto& file : run.groups[i]) {
      if (both.stop_requested()) return;
      upload_one(run, file, both.get_token());
    }
  }
}

}  // namespace

std::size_t files_at_once() {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMostAtOnce);
}

std::size_t upload_files_at_once(std::vector<std::vector<AddedFile>> groups, const seaorm_db::DatabaseConnection& db,
                                 const ApalisConn& conn, std::int64_t user_id, std::int64_t team_id,
                                 std::stop_token stop) {
  if (groups.empty()) return 0;
  const std::size_t workers = std::min(files_at_once(), groups.size());
  auto run = std::make_shared<Shared>(std::move(groups), db, conn, user_id, team_id, stop);
  std::vector<blocking::Job<void>> started;
  started.reserve(workers);
  // The calling thread is a worker too, so the run goes on when the pool is busy.
  for (std::size_t i = 1; i < workers; ++i)
    started.push_back(blocking::Job<void>::start([run](std::stop_token own) { work_through(*run, own); }));
  work_through(*run, {});
  for (auto& job : started) job.join(stop);
  return run->left.load();
}

}  // namespace pipeline_job::task::sync_folder
