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

vector_db::Result<> delete_document_points(const std::vector<DocumentKey>& keys) {
  auto client = vector_db::qdrant_instance();
  if (!client) return tl::unexpected(client.error());
  return (*client)->delete_points_by_documents(conf::config()->qdrant_chunk_collection_name, keys);
}

// The entries of a step that stopped: all of them when the cause may pass, so that the
// job's next attempt removes them; none otherwise (a later sync tries again).
std::size_t left_if_passing(std::size_t entries, bool may_pass) {
  if (!may_pass) return 0;
  TRACE_WARN(kTarget, "{} removed entries are left for the next attempt, for a cause that may pass", entries);
  return entries;
}

// The removed directories' bases with every base below them; their ids.
tl::expected<std::vector<std::int64_t>, StepFailure> remove_directories(const seaorm_db::DatabaseConnection& db,
                                                                        const ProfileDiff& diff,
                                                                        const std::vector<std::string>& directories) {
  TRACE_INFO(kTarget, "Removing {} directories", directories.size());
  TRACE_INFO(kTarget, "Extracting knowledge base IDs from directory hashes for Qdrant cleanup");
  // Every base the rows' cascade would take along, such as a folder below a removed
  // one that this run's profiles do not show: the points of all of them go first.
  auto tree = tree_of(db, diff.kb_ids_for_hashes(directories));
  if (!tree) {
    TRACE_ERROR(kTarget, "error: {}", tree.error().text);
    return tl::unexpected(std::move(tree.error()));
  }
  TRACE_INFO(kTarget, "Deleting {} knowledge base(s) from Qdrant: [{}]", tree->size(), fmt::join(*tree, ", "));
  // Rows whose points could not be removed stay, and a later run retries.
  if (auto gone = delete_bases_and_points(db, *tree, kTarget); !gone) {
    TRACE_ERROR(kTarget, "Failed to delete points from Qdrant: {}", gone.error().text);
    return tl::unexpected(std::move(gone.error()));
  }
  TRACE_INFO(kTarget, "Successfully deleted points for {} knowledge base(s) from Qdrant", tree->size());
  return tree;
}

// The removed files' documents, but those of the bases already gone (`kb_ids`); how many
// were left for a cause that may pass.
std::size_t remove_files(const seaorm_db::DatabaseConnection& db, const ProfileDiff& diff,
                         const std::vector<std::string>& files, const std::vector<std::int64_t>& kb_ids,
                         std::int64_t root) {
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
  if (ids.empty()) return 0;
  TRACE_INFO(kTarget, "Removing {} files", ids.size());
  TRACE_INFO(kTarget, "Deleting {} document(s) from Qdrant: [{}]", ids.size(), fmt::join(ids, ", "));
  if (auto gone = delete_document_points(keys); !gone) {
    TRACE_ERROR(kTarget, "Failed to delete points from Qdrant: {}", gone.error().text());
    return left_if_passing(ids.size(), gone.error().may_pass());
  }
  TRACE_INFO(kTarget, "Successfully deleted points for {} document(s) from Qdrant", ids.size());
  seaorm_db::pg::Params p;
  auto removed = Documents::delete_where(db,
                                         "id = ANY(" + p.add(ids) +
                                             ") AND knowledge_base_id IN (SELECT id FROM knowledge_base WHERE id = " +
                                             p.add(root) + " OR root_id = " + p.add(root) + ")",
                                         p);
  if (!removed) {
    TRACE_ERROR(kTarget, "error: {}", removed.error().display());
    return left_if_passing(ids.size(), removed.error().may_pass());
  }
  DeletedRows deleted;
  for (const auto& document : *removed)
    if (document.hash_md5) deleted.documents.push_back({document.knowledge_base_id, *document.hash_md5});
  finish_deletion(db, deleted, kTarget);
  return 0;
}

}  // namespace

std::size_t process_removed(const seaorm_db::DatabaseConnection& db, const ProfileDiff& diff) {
  if (diff.removed.empty()) {
    TRACE_INFO(kTarget, "No removed files/directories found");
    return 0;
  }
  // Removals reach only the tree this run found; without its root nothing is removed.
  auto root = diff.kb_profile.root_id ? conf::parse::signed_number(*diff.kb_profile.root_id)
                                      : tl::expected<std::int64_t, std::string>(tl::unexpect, "no root");
  if (!root) {
    TRACE_ERROR(kTarget, "No root knowledge base for the removed entries, nothing removed");
    return 0;
  }
  std::vector<std::string> directories, files;
  for (const auto& h : diff.removed) (diff.kb_profile.details.at(h).is_dir ? directories : files).push_back(h);

  std::size_t left = 0;
  std::vector<std::int64_t> kb_ids;
  if (!directories.empty()) {
    auto gone = remove_directories(db, diff, directories);
    // Directories left for the next attempt: their files go on their own meanwhile. A
    // failure that will not pass leaves everything to a later sync.
    if (!gone && !gone.error().may_pass) return 0;
    if (gone) {
      kb_ids = std::move(*gone);
    } else {
      left = left_if_passing(directories.size(), true);
    }
  }
  return left + remove_files(db, diff, files, kb_ids, *root);
}

}  // namespace pipeline_job::task::sync_folder
