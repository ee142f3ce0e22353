#include "process_again.hpp"

#include "missing_points.hpp"
#include "pipeline_job/task/orphan_documents.hpp"

namespace server::routers::knowledge_documents::upload::single {

tl::expected<std::optional<std::string>, std::string> reason_to_process_again(
    const UploadContext& ctx, const seaorm_db::query::knowledge::documents::DocumentModel& found,
    const std::string& hash) {
  using seaorm_db::entities::DocumentStatus;
  if (found.status == DocumentStatus::Failed) return std::string("failed before");
  if (found.status == DocumentStatus::Pending || found.status == DocumentStatus::Processing) {
    auto behind = pipeline_job::task::orphan_documents::left_behind(ctx.queue ? &*ctx.queue : nullptr,
                                                                    found.knowledge_base_id, hash, found.id);
    if (!behind) return tl::unexpected(behind.error());
    if (*behind) return std::string("was left without a job");
    return std::optional<std::string>();
  }
  if (points_gone(ctx.db, found)) return std::string("has no points in the vector store");
  return std::optional<std::string>();
}

}  // namespace server::routers::knowledge_documents::upload::single
