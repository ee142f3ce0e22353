/*
 * Decides whether a stored document is taken up again, and records the reason for the log. The
 * last word lies with orphans::take_again, and its error is passed on as it came.
 */
#include "process_again.hpp"

#include "missing_points.hpp"

namespace server::routers::knowledge_documents::upload::single {

tl::expected<ProcessAgain, std::string> process_again(
    const UploadContext& ctx, const seaorm_db::query::knowledge::documents::DocumentModel& found,
    const std::string& hash) {
  using seaorm_db::entities::DocumentStatus;
  namespace orphans = pipeline_job::task::orphan_documents;
  const bool completed = found.status == DocumentStatus::Completed;
  // The short-circuit keeps points_gone for completed documents alone; one whose points are still
  // there gets a default ProcessAgain with no reason.
  if (completed && !points_gone(ctx.db, found)) return ProcessAgain{};
  std::string reason = found.status == DocumentStatus::Failed ? "failed before"
                       : completed                            ? "has no points in the vector store"
                                                              : "was left without a job";
  auto verdict = orphans::take_again(ctx.db, ctx.queue ? &*ctx.queue : nullptr, found.knowledge_base_id, hash, found.id,
                                     completed);
  if (!verdict) return tl::unexpected(verdict.error());
  return ProcessAgain{std::move(*verdict), std::move(reason)};
}

}  // namespace server::routers::knowledge_documents::upload::single
