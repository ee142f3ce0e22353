/*
 * Tells how far a folder's sync has come, from two sources. The running sync writes the number of
 * files it saw into its lock file, and a reader takes the file's presence as "running" and its
 * text as the count. The database supplies the completed and failed documents of the folder's
 * whole tree of bases, limited to those the reader may see. folder_progress joins both, using the
 * source path stored with the top base to find the lock.
 */
#include "pipeline_job/task/sync_folder/progress.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "conf/config.hpp"
#include "tracing/tracing.hpp"
#include "utils/strict_json.hpp"

namespace pipeline_job::task::sync_folder {
namespace {

constexpr const char* kTarget = "pipeline_job::task::sync_folder";
namespace fs = std::filesystem;
namespace sj = utils::strict_json;

// Text that does not parse gives no count, not an error. That is normal for a moment: the lock
// file is created empty and gets its count after the folder was read. {"files_seen":12} gives 12.
std::optional<std::int64_t> files_seen_in(const std::string& text) {
  auto value = sj::parse(text);
  if (!value) return std::nullopt;
  std::optional<std::int64_t> seen;
  auto read = sj::read_struct(*value, "SyncProgress", {{"files_seen"}},
                              [&](std::size_t, const sj::Value& field) -> sj::Result<void> {
                                auto n = sj::read_i64(field);
                                if (!n) return tl::unexpected(n.error());
                                seen = *n;
                                return {};
                              });
  if (!read) return std::nullopt;
  return seen;
}

}  // namespace

// Replaces the lock file's contents. A failure is logged and the sync goes on, as the count serves
// readers of the progress and not the lock itself.
void record_files_seen(const std::string& lock_path, std::int64_t files_seen) {
  std::ofstream out(lock_path, std::ios::trunc);
  out << "{\"files_seen\":" << files_seen << "}";
  // Flushing first makes a failed write show in the stream's state, which the next line tests.
  out.flush();
  if (!out) TRACE_WARN(kTarget, "Failed to record the sync's progress in {}", lock_path);
}

// A lock file that cannot be opened counts as no running sync. Once it opens, the sync is reported
// as running even if no count can be read from it.
RunningSync running_sync(const std::string& folder_path) {
  const fs::path lock = fs::path(folder_path) / conf::config()->sync_lock_file;
  std::ifstream in(lock);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return {true, files_seen_in(text.str())};
}

// Starts from any folder base of a tree and reports on the whole tree. If base 7 has root_id 3,
// top is base 3, and the documents of base 3 and of the bases whose root_id is 3 are counted. A
// base without a root_id is its own top.
tl::expected<std::optional<FolderProgress>, seaorm_db::DbErr> folder_progress(
    const seaorm_db::DatabaseConnection& db, const seaorm_db::query::permission::ReadableDocuments& readable,
    std::int64_t knowledge_base_id) {
  seaorm_db::pg::Params p;
  const std::string listed = p.add(knowledge_base_id);
  // The readable condition belongs to the join, not to WHERE. There it would drop the row of a
  // folder without readable documents, which now comes back with both counts at 0.
  const std::string sql =
      "SELECT top.source_path, count(d.id) FILTER (WHERE d.status = 'completed') AS done, "
      "count(d.id) FILTER (WHERE d.status = 'failed') AS failed FROM knowledge_base listed "
      "JOIN knowledge_base top ON top.id = coalesce(listed.root_id, listed.id) AND top.is_folder "
      "LEFT JOIN knowledge_base b ON b.id = top.id OR b.root_id = top.id "
      "LEFT JOIN knowledge_documents d ON d.knowledge_base_id = b.id AND " +
      readable.condition(p) + " WHERE listed.id = " + listed + " AND listed.is_folder GROUP BY top.id";
  auto rows = db.query(sql, p);
  if (!rows) return tl::unexpected(rows.error());
  // No row means that the base does not exist, or that it or its top is not a folder; this is not
  // an error.
  if (rows->rows() == 0) return std::nullopt;
  const auto row = rows->row(0);
  auto path = row.get<std::optional<std::string>>("source_path");
  auto done = row.get<std::int64_t>("done");
  auto failed = row.get<std::int64_t>("failed");
  if (!path) return tl::unexpected(path.error());
  if (!done) return tl::unexpected(done.error());
  if (!failed) return tl::unexpected(failed.error());
  // Without a source path there is no place to look for a lock, so the sync is reported as not
  // running.
  return FolderProgress{*path ? running_sync(**path) : RunningSync{}, *done, *failed};
}

}  // namespace pipeline_job::task::sync_folder
