#include "conf/config.hpp"
#include "local_sync/folder_sync.hpp"
#include "pipeline_job/running_jobs.hpp"
#include "seaorm_db/connection.hpp"
#include "seaorm_db/entities/knowledge_documents.hpp"
#include "tracing/tracing.hpp"
#include "vector_db/qdrant.hpp"

namespace local_sync {
namespace {

constexpr const char* kTarget = "local_sync::folder_sync";
using seaorm_db::entities::DocumentStatus;
using Documents = seaorm_db::entities::knowledge_documents::Ops;

// Failed documents of the bases below the root: their points first, then the rows of
// those whose points are gone.
void remove_failed_documents(std::int64_t root_id) {
  TRACE_DEBUG(kTarget, "Attempting to delete failed documents for knowledge base ID: {}", root_id);
  const auto& db = seaorm_db::get_db();
  const std::vector<DocumentStatus> failed{DocumentStatus::Failed};
  seaorm_db::pg::Params p;
  auto rows = Documents::select(db,
                                "status = ANY(" + p.add(failed) +
                                    "::document_status[]) AND knowledge_base_id IN "
                                    "(SELECT id FROM knowledge_base WHERE root_id = " +
                                    p.add(root_id) + ")",
                                p);
  if (!rows) {
    TRACE_ERROR(kTarget, "Failed to delete failed documents for knowledge base ID: {}", root_id);
    TRACE_ERROR(kTarget, "Error details: {}", rows.error().display());
    TRACE_DEBUG(kTarget, "Continuing with sync despite cleanup failure");
    return;
  }
  if (!rows->empty()) {
    std::vector<vector_db::QdrantVectorDB::DocumentKey> keys;
    std::vector<std::int64_t> ids;
    for (const auto& d : *rows) {
      keys.push_back({d.id, d.knowledge_base_id});
      ids.push_back(d.id);
    }
    auto client = vector_db::qdrant_instance();
    auto gone = client ? (*client)->delete_points_by_documents(conf::config()->qdrant_chunk_collection_name, keys)
                       : vector_db::Result<>(tl::unexpected(client.error()));
    if (!gone) {
      TRACE_ERROR(kTarget, "Failed to delete failed documents for knowledge base ID: {}", root_id);
      TRACE_ERROR(kTarget, "Error details: {}", gone.error().text());
      TRACE_DEBUG(kTarget, "Continuing with sync despite cleanup failure");
      return;
    }
    seaorm_db::pg::Params q;
    auto removed = Documents::delete_where(
        db, "id = ANY(" + q.add(ids) + ") AND status = ANY(" + q.add(failed) + "::document_status[])", q);
    if (!removed) {
      TRACE_ERROR(kTarget, "Failed to delete failed documents for knowledge base ID: {}", root_id);
      TRACE_ERROR(kTarget, "Error details: {}", removed.error().display());
      TRACE_DEBUG(kTarget, "Continuing with sync despite cleanup failure");
      return;
    }
    // A failed document's job may still be running a retry.
    pipeline_job::running_jobs::stop_jobs_of_deleted_documents(db);
  }
  TRACE_INFO(kTarget, "Successfully deleted failed documents for knowledge base ID: {}", root_id);
  TRACE_DEBUG(kTarget, "Knowledge base {} is ready for sync after cleanup", root_id);
}

}  // namespace

void send_sync_task(const pipeline_job::ApalisConn& queue, const std::string& path, std::int64_t user_id,
                    std::int64_t team_id) {
  TRACE_INFO(kTarget, "Initializing message queue for sync task");
  TRACE_INFO(kTarget, "Preparing sync task for path: {}", path);
  TRACE_DEBUG(kTarget, "Built sync parameters: user_id={}, team_id={}, path={}", user_id, team_id, path);
  auto pushed = queue.push_blocking(pipeline_job::task::SyncFolderIdentity{user_id, team_id, path});
  if (pushed) {
    TRACE_INFO(kTarget, "Successfully sent sync task for path: {}", path);
  } else {
    TRACE_ERROR(kTarget, "Failed to send sync task: {}", pushed.error().display());
  }
}

void process_kb_cleanup_and_sync(const pipeline_job::ApalisConn& queue, std::int64_t root_id, const std::string& path,
                                 std::int64_t user_id, std::int64_t team_id) {
  remove_failed_documents(root_id);
  TRACE_INFO(kTarget, "Running periodic sync for path: {}", path);
  TRACE_DEBUG(kTarget, "Sending sync task to pipeline for processing");
  send_sync_task(queue, path, user_id, team_id);
}

}  // namespace local_sync
