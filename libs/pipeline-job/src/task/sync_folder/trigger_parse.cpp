#include <chrono>
#include <condition_variable>
#include <mutex>

#include "pipeline_job/task/sync_folder/sync_folder.hpp"
#include "tracing/tracing.hpp"

namespace pipeline_job::task::sync_folder {
namespace {

constexpr const char* kTarget = "pipeline_job::task::sync_folder";

// False when stopped before the time ran out.
bool pause(std::chrono::seconds wait, std::stop_token stop) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  return !cv.wait_for(lock, stop, wait, [] { return false; }) && !stop.stop_requested();
}

}  // namespace

tl::expected<void, errors::SyncFolderError> trigger_document_parse(const ApalisConn& conn, std::int64_t user_id,
                                                                   std::int64_t team_id, std::int64_t document_id,
                                                                   std::int64_t knowledge_base_id,
                                                                   std::stop_token stop) {
  TRACE_INFO(kTarget, "Queuing parse task for document ID: {}", document_id);
  std::chrono::seconds wait(1);
  for (int retries = 3;; --retries) {
    ParseDoc job{{user_id, team_id, knowledge_base_id, document_id}, DocumentParseType::Create};
    auto pushed = conn.push_blocking(job);
    if (pushed) return {};
    if (retries == 0) break;
    TRACE_WARN(kTarget, "Failed to send parse task, retrying in {} seconds. Error: {}", wait.count(),
               pushed.error().display());
    if (!pause(wait, stop)) break;
    wait *= 2;
  }
  return tl::unexpected(errors::SyncFolderError{errors::SyncFolderError::Kind::SendParse, {}});
}

}  // namespace pipeline_job::task::sync_folder
