#include <fmt/format.h>
#include <fmt/ranges.h>

#include "conf/config.hpp"
#include "conf/value_parsers.hpp"
#include "pipeline_job/deletion_tail.hpp"
#include "pipeline_job/task/delete_bases.hpp"
#include "pipeline_job/task/sync_folder/sync_folder.hpp"
#include "seaorm_db/entities/knowledge_documents.hpp"
#include "tracing/tracing.hpp"
#include "vector_db/qdrant.hpp"

namespace pipeline_job::task::sync_folder {
namespace {

constexpr const char* kTarget = "pipeline_job::task::sync_folder";
using Documents = seaorm_db::entities::knowledge_documents::Ops;
using DocumentKey = vector_db::QdrantVectorDB::DocumentKey;

tl::expected<void, std::string> delete_document_points(const std::vector<DocumentKey>& keys) {
  auto client = vector_db::qdrant_instance();
  if (!client) return tl::unexpected(client.error().text());
  auto gone = (*client)->delete_points_by_documents(conf::config()->qdrant_chunk_collection_name, keys);
  if (!gone) return tl::unexpected(gone.error().text());
  return {};
}

}  // namespace

void process_removed(const seaorm_db::DatabaseConnection& db, const ProfileDiff& diff) {
  if (diff.removed.empty()) {
    TRACE_INFO(kTarget, "No removed files/directories found");
    return;
  }
  // Removals reach only the tree this run found; without its root nothing is removed.
  auto root = diff.kb_profile.root_id ? conf::parse::signed_number(*diff.kb_profile.root_id)
                                      : tl::expected<std::int64_t, std::string>(tl::unexpect, "no root");
  if (!root) {
    TRACE_ERROR(kTarget, "No root knowledge base for the removed entries, nothing removed");
    return;
  }
  std::vector<std::string> directories, files;
  for (const auto& h : diff.removed) (diff.kb_profile.details.at(h).is_dir ? directories : files).push_back(h);

  std::vector<std::int64_t> kb_ids;
  if (!directories.empty()) {
    TRACE_INFO(kTarget, "Removing {} directories", directories.size());
    TRACE_INFO(kTarget, "Extracting knowledge base IDs from directory hashes for Qdrant cleanup");
    // Every base the rows' cascade would take along, such as a folder below a removed
    // one that this run's profiles do not show: the points of all of them go first.
    auto tree = tree_of(db, diff.kb_ids_for_hashes(directories));
    if (!tree) {
      TRACE_ERROR(kTarget, "error: {}", tree.error());
      return;
    }
    kb_ids = std::move(*tree);
    TRACE_INFO(kTarget, "Deleting {} knowledge base(s) from Qdrant: [{}]", kb_ids.size(), fmt::join(kb_ids, ", "));
    // Rows whose points could not be removed stay, and a later run retries.
    if (auto gone = delete_bases_and_points(db, kb_ids, kTarget); !gone) {
      TRACE_ERROR(kTarget, "Failed to delete points from Qdrant: {}", gone.error());
      return;
    }
    TRACE_INFO(kTarget, "Successfully deleted points for {} knowledge base(s) from Qdrant", kb_ids.size());
  }

  TRACE_INFO(kTarget, "Extracting document IDs from file hashes for Qdrant cleanup");
  std::vector<DocumentKey> keys;
  std::vector<std::int64_t> ids;
  for (const auto& h : files) {
    const auto& record = diff.kb_profile.details.at(h);
    auto doc = diff.document_ids_for_hashes({h}, kb_ids);
    if (doc.empty() || !record.knowledge_base_id) continue;
    auto kb = conf::parse::signed_number(*record.knowledge_base_id);
    if (!kb) continue;
    keys.push_back({doc.front(), *kb});
    ids.push_back(doc.front());
  }
  if (ids.empty()) return;
  TRACE_INFO(kTarget, "Removing {} files", ids.size());
  TRACE_INFO(kTarget, "Deleting {} document(s) from Qdrant: [{}]", ids.size(), fmt::join(ids, ", "));
  if (auto gone = delete_document_points(keys); !gone) {
    TRACE_ERROR(kTarget, "Failed to delete points from Qdrant: {}", gone.error());
    return;
  }
  TRACE_INFO(kTarget, "Successfully deleted points for {} document(s) from Qdrant", ids.size());
  seaorm_db::pg::Params p;
  auto removed = Documents::delete_where(db,
                                         "id = ANY(" + p.add(ids) +
                                             ") AND knowledge_base_id IN (SELECT id FROM knowledge_base WHERE id = " +
                                             p.add(*root) + " OR root_id = " + p.add(*root) + ")",
                                         p);
  if (!removed) {
    TRACE_ERROR(kTarget, "error: {}", removed.error().display());
    return;
  }
  DeletedRows deleted;
  for (const auto& document : *removed)
    if (document.hash_md5) deleted.documents.push_back({document.knowledge_base_id, *document.hash_md5});
  finish_deletion(db, deleted, kTarget);
}

}  // namespace pipeline_job::task::sync_folder
