/*
 * Pushes a folder-sync job onto the queue from the calling thread, which waits for the push, and
 * logs how it went.
 */
#include "local_sync/folder_sync.hpp"
#include "tracing/tracing.hpp"

namespace local_sync {
namespace {

constexpr const char* kTarget = "local_sync::folder_sync";

}  // namespace

void send_sync_task(const pipeline_job::ApalisConn& queue, const std::string& path, std::int64_t user_id,
                    std::int64_t team_id) {
  TRACE_INFO(kTarget, "Initializing message queue for sync task");
  TRACE_INFO(kTarget, "Preparing sync task for path: {}", path);
  TRACE_DEBUG(kTarget, "Built sync parameters: user_id={}, team_id={}, path={}", user_id, team_id, path);
  auto pushed = queue.push_blocking(pipeline_job::task::SyncFolderIdentity{user_id, team_id, path});
  // A failed push ends in the log: the caller is told nothing, and the root's periodic task queues
  // the folder again at its next tick.
  if (pushed) {
    TRACE_INFO(kTarget, "Successfully sent sync task for path: {}", path);
  } else {
    TRACE_ERROR(kTarget, "Failed to send sync task: {}", pushed.error().display());
  }
}

}  // namespace local_sync
