/*
 * Reports on the synced folder a knowledge base belongs to: one query finds the folder's top base
 * and counts its completed and failed documents, then the running sync is looked up by the
 * folder's source path.
 */
#include "sync_progress.hpp"

#include "pipeline_job/task/sync_folder/progress.hpp"

namespace server::routers::knowledge_documents::select {

tl::expected<std::optional<nlohmann::ordered_json>, seaorm_db::DbErr> sync_progress(
    const seaorm_db::DatabaseConnection& db, const seaorm_db::query::permission::ReadableDocuments& readable,
    std::int64_t knowledge_base_id) {
  seaorm_db::pg::Params p;
  const std::string listed = p.add(knowledge_base_id);
  // If base 7 has root_id 3, top is 3, and the documents of base 3 and of the bases rooted there
  // are counted. The readable condition sits in the join, not in WHERE, so a folder without
  // readable documents still gives a row with zero counts.
  const std::string sql =
      "SELECT top.source_path, count(d.id) FILTER (WHERE d.status = 'completed') AS done, "
      "count(d.id) FILTER (WHERE d.status = 'failed') AS failed FROM knowledge_base listed "
      "JOIN knowledge_base top ON top.id = coalesce(listed.root_id, listed.id) AND top.is_folder "
      "LEFT JOIN knowledge_base b ON b.id = top.id OR b.root_id = top.id "
      "LEFT JOIN knowledge_documents d ON d.knowledge_base_id = b.id AND " +
      readable.condition(p) + " WHERE listed.id = " + listed + " AND listed.is_folder GROUP BY top.id";
  auto rows = db.query(sql, p);
  if (!rows) return tl::unexpected(rows.error());
  // No row: the base is missing, or it or its top base is not a folder.
  if (rows->rows() == 0) return std::nullopt;
  const auto row = rows->row(0);
  auto path = row.get<std::optional<std::string>>("source_path");
  auto done = row.get<std::int64_t>("done");
  auto failed = row.get<std::int64_t>("failed");
  if (!path) return tl::unexpected(path.error());
  if (!done) return tl::unexpected(done.error());
  if (!failed) return tl::unexpected(failed.error());
  const auto run = *path ? pipeline_job::task::sync_folder::running_sync(**path)
                         : pipeline_job::task::sync_folder::RunningSync{};
  nlohmann::ordered_json out = {{"running", run.running},
                                {"files_seen", run.files_seen ? nlohmann::ordered_json(*run.files_seen) : nullptr},
                                {"done", *done},
                                {"failed", *failed}};
  return out;
}

}  // namespace server::routers::knowledge_documents::select
