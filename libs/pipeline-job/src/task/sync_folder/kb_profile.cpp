// The knowledge-base profile: the root base with this hash, every base below it, and
// their completed and failed documents, read in pages.
#include <map>

#include "pipeline_job/task/sync_folder/profile.hpp"
#include "seaorm_db/query/knowledge/base.hpp"
#include "seaorm_db/query/knowledge/documents.hpp"
#include "tracing/tracing.hpp"

namespace pipeline_job::task::sync_folder {
namespace {

constexpr const char* kTarget = "pipeline_job::task::sync_folder";
constexpr std::uint64_t kPageSize = 100;

using seaorm_db::entities::DocumentStatus;
using seaorm_db::query::knowledge::base::KnowledgeBaseModel;
using seaorm_db::query::knowledge::base::KnowledgeBaseQuery;
using seaorm_db::query::knowledge::documents::DocumentsQuery;

std::string optional_debug(const std::optional<std::string>& v) {
  return v ? "Some(" + seaorm_db::debug_quote(*v) + ")" : "None";
}

tl::expected<void, seaorm_db::DataBaseErr> read_documents(const seaorm_db::DatabaseConnection& db,
                                                          const KnowledgeBaseModel& kb, Profile& profile,
                                                          std::vector<std::string>& children) {
  std::size_t count = 0;
  for (std::uint64_t page = 1;; ++page) {
    auto rows = DocumentsQuery::select_by_base_id_and_status(
        db, kb.id, {DocumentStatus::Completed, DocumentStatus::Failed}, kPageSize, page);
    if (!rows) return tl::unexpected(rows.error());
    if (rows->empty()) break;
    for (const auto& doc : *rows) {
      const std::string key = doc.hash_md5.value_or("");
      profile.details[key] = FileProfile{doc.title, doc.source_path.value_or(""), false,
                                         key,       std::to_string(kb.id),        std::to_string(doc.id),
                                         doc.status};
      children.push_back(key);
      ++count;
    }
    if (rows->size() < kPageSize) break;
  }
  TRACE_INFO(kTarget, "Processed {} documents for KB {}", count, kb.name);
  return {};
}

tl::expected<void, seaorm_db::DataBaseErr> read_tree(const seaorm_db::DatabaseConnection& db, const std::string& hash,
                                                     std::int64_t user_id, Profile& profile) {
  TRACE_INFO(kTarget, "Querying root knowledge base by hash: {}", optional_debug(hash));
  auto root = KnowledgeBaseQuery::select_by_hash_and_user_id(db, hash, user_id);
  if (!root) return tl::unexpected(root.error());
  TRACE_INFO(kTarget, "Found root knowledge base: ID {}, Name {}", root->id, root->name);
  profile.root_id = std::to_string(root->id);
  std::vector<KnowledgeBaseModel> bases{*root};
  for (std::uint64_t page = 1;; ++page) {
    auto rows = KnowledgeBaseQuery::select_by_root_id(db, root->id, kPageSize, page);
    if (!rows) return tl::unexpected(rows.error());
    bases.insert(bases.end(), rows->begin(), rows->end());
    if (rows->size() < kPageSize) break;
  }
  TRACE_INFO(kTarget, "Found total {} child knowledge bases", bases.size() - 1);
  std::map<std::int64_t, std::string> hash_of;
  for (const auto& kb : bases) hash_of[kb.id] = kb.hash;
  std::map<std::string, std::vector<std::string>> child_bases;
  for (const auto& kb : bases) {
    if (!kb.parent_id) continue;
    auto parent = hash_of.find(*kb.parent_id);
    if (parent != hash_of.end()) child_bases[parent->second].push_back(kb.hash);
  }
  for (const auto& kb : bases) {
    // A base without a source path cannot be compared with a folder entry.
    if (!kb.source_path) {
      TRACE_WARN(kTarget, "Knowledge base {} has no source path, left out of the profile", kb.id);
      continue;
    }
    std::vector<std::string> children = child_bases[kb.hash];
    profile.details[kb.hash] = FileProfile{kb.name, *kb.source_path, true, kb.hash, std::to_string(kb.id), {}, {}};
    if (auto docs = read_documents(db, kb, profile, children); !docs) return docs;
    profile.hierarchy[kb.hash] = std::move(children);
  }
  TRACE_INFO(kTarget, "Built hierarchical knowledge base profile with {} entries", profile.details.size());
  return {};
}

}  // namespace

tl::expected<Profile, seaorm_db::DataBaseErr> Profile::build_from_knowledge_base(
    const seaorm_db::DatabaseConnection& db, std::optional<std::int64_t> user_id, std::optional<std::int64_t> team_id,
    const std::optional<std::string>& hash) {
  TRACE_INFO(kTarget, "Building Profile from knowledge base for user: {}, hash: {}",
             user_id ? "Some(" + std::to_string(*user_id) + ")" : std::string("None"), optional_debug(hash));
  Profile profile;
  profile.user_id = user_id;
  profile.team_id = team_id;
  profile.root_hash = hash;
  if (!hash || !user_id) {
    TRACE_DEBUG(kTarget, "No hash provided, skipping knowledge base profile building");
    return profile;
  }
  auto built = read_tree(db, *hash, *user_id, profile);
  if (!built) {
    if (!built.error().is_not_found()) return tl::unexpected(built.error());
    profile.details.clear();
    profile.hierarchy.clear();
    profile.root_id.reset();
  }
  TRACE_INFO(kTarget, "Profile built with {} details and {} hierarchy entries", profile.details.size(),
             profile.hierarchy.size());
  return profile;
}

}  // namespace pipeline_job::task::sync_folder
