// The knowledge-base profile: the root base with this hash, every base below it, and
// their completed and failed documents, read in pages until a page comes back empty.
#include <map>

#include "debug_text.hpp"
#include "pipeline_job/task/sync_folder/profile.hpp"
#include "seaorm_db/query/knowledge/base.hpp"
#include "seaorm_db/query/knowledge/documents.hpp"
#include "tracing/tracing.hpp"

namespace pipeline_job::task::sync_folder {
namespace {

constexpr const char* kTarget = "pipeline_job::task::sync_folder";
// Pages count from 1 and a short page does not end a loop. With 250 rows, pages 1 to 3 bring 100,
// 100 and 50, and the empty page 4 ends it.
constexpr std::uint64_t kPageSize = 100;

using seaorm_db::entities::DocumentStatus;
using seaorm_db::query::knowledge::base::KnowledgeBaseModel;
using seaorm_db::query::knowledge::base::KnowledgeBaseQuery;
using seaorm_db::query::knowledge::documents::DocumentsQuery;

// Renders an optional for the log, as Some("abc") or None.
std::string optional_debug(const std::optional<std::string>& v) {
  return v ? "Some(" + seaorm_db::debug_quote(*v) + ")" : "None";
}

// Adds the base's documents to profile.details and appends their keys to children, which already
// holds the hashes of the child bases. A failing page returns at once and leaves the entries of
// earlier pages in the profile, so the caller has to drop or discard it.
tl::expected<void, seaorm_db::DataBaseErr> read_documents(const seaorm_db::DatabaseConnection& db,
                                                          const KnowledgeBaseModel& kb, Profile& profile,
                                                          std::vector<std::string>& children) {
  TRACE_INFO(kTarget, "Processing documents for KB {}", kb.name);
  std::int32_t count = 0;
  for (std::uint64_t page = 1;; ++page) {
    TRACE_DEBUG(kTarget, "Querying page {} of documents for KB {}", page, kb.id);
    // Documents in other states are left out, so one that is still being worked on does not show
    // up in the profile.
    auto rows = DocumentsQuery::select_by_base_id_and_status(
        db, kb.id, {DocumentStatus::Completed, DocumentStatus::Failed}, kPageSize, page);
    if (!rows) return tl::unexpected(rows.error());
    TRACE_DEBUG(kTarget, "Page {} returned {} documents", page, rows->size());
    if (rows->empty()) {
      TRACE_INFO(kTarget, "No more documents found for KB {}", kb.id);
      break;
    }
    for (const auto& doc : *rows) {
      TRACE_TRACE(kTarget, "Processing document: {}", doc.title);
      const std::string content = doc.hash_md5.value_or("");
      // The key is built from the content hash together with the base's hash. Two documents of one
      // base with the same content hash share a key: the later one replaces the entry in details,
      // while children lists the key twice.
      const std::string key = file_key(content, kb.hash);
      // The false marks a document as opposed to a base. Both ids are stored as text: first the
      // base that holds the document, then the document itself.
      profile.details[key] = FileProfile{doc.title, doc.source_path.value_or(""), false,
                                         content,   std::to_string(kb.id),        std::to_string(doc.id),
                                         doc.status};
      children.push_back(key);
      ++count;
    }
  }
  TRACE_INFO(kTarget, "Processed {} documents for KB {}", count, kb.name);
  return {};
}

// Collects the pages into one list before anything is linked, because a base's parent may stand on
// a different page.
tl::expected<std::vector<KnowledgeBaseModel>, seaorm_db::DataBaseErr> read_descendants(
    const seaorm_db::DatabaseConnection& db, std::int64_t root) {
  TRACE_INFO(kTarget, "Starting paginated query for child knowledge bases");
  std::vector<KnowledgeBaseModel> out;
  for (std::uint64_t page = 1;; ++page) {
    TRACE_DEBUG(kTarget, "Querying page {} of child knowledge bases", page);
    auto rows = KnowledgeBaseQuery::select_by_root_id(db, root, kPageSize, page);
    if (!rows) return tl::unexpected(rows.error());
    TRACE_DEBUG(kTarget, "Page {} returned {} results", page, rows->size());
    if (rows->empty()) {
      TRACE_INFO(kTarget, "No more child knowledge bases found, breaking pagination loop");
      break;
    }
    out.insert(out.end(), rows->begin(), rows->end());
  }
  TRACE_INFO(kTarget, "Found total {} child knowledge bases", out.size());
  return out;
}

// Parent hash -> the hashes of its child bases, in list order.
std::map<std::string, std::vector<std::string>> child_bases_of(const std::vector<KnowledgeBaseModel>& bases) {
  // Two passes are needed because a child may come before its parent in the list. For example,
  // base 1 with hash A and no parent, and bases 2 (B) and 3 (C) with parent 1, give {A: [B, C]}.
  TRACE_INFO(kTarget, "Building ID to hash mapping");
  std::map<std::int64_t, std::string> hash_of;
  for (const auto& kb : bases) {
    TRACE_TRACE(kTarget, "Mapping KB ID {} -> Hash {}", kb.id, kb.hash);
    hash_of[kb.id] = kb.hash;
  }
  TRACE_INFO(kTarget, "Building parent-child relationships");
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& kb : bases) {
    TRACE_DEBUG(kTarget, "Processing KB {} (ID {})", kb.name, kb.id);
    if (!kb.parent_id) continue;
    TRACE_TRACE(kTarget, "Looking up parent ID {} in ID map", *kb.parent_id);
    auto parent = hash_of.find(*kb.parent_id);
    // A parent outside the list has no known hash, so this base is linked to nothing here, though
    // it still gets its own entry in read_tree.
    if (parent == hash_of.end()) continue;
    TRACE_DEBUG(kTarget, "Found parent hash {} for KB {}", parent->second, kb.name);
    out[parent->second].push_back(kb.hash);
    TRACE_TRACE(kTarget, "Added child {} to parent {}", kb.hash, parent->second);
  }
  return out;
}

// Fills the profile in place: root first, then descendants, links, and finally the entries and
// documents of each base that has a source path. On an error the profile may be half filled;
// build_from_knowledge_base clears it or returns the error instead.
tl::expected<void, seaorm_db::DataBaseErr> read_tree(const seaorm_db::DatabaseConnection& db, const std::string& hash,
                                                     std::int64_t user_id, Profile& profile) {
  TRACE_INFO(kTarget, "Querying root knowledge base by hash: {}", optional_debug(hash));
  // The look-up needs both the hash and the user, so a hash that exists only under another user
  // also ends as not found.
  auto root = KnowledgeBaseQuery::select_by_hash_and_user_id(db, hash, user_id);
  if (!root) return tl::unexpected(root.error());
  TRACE_INFO(kTarget, "Found root knowledge base: ID {}, Name {}", root->id, root->name);
  profile.root_id = std::to_string(root->id);
  TRACE_DEBUG(kTarget, "Set root_id to: {}", optional_debug(profile.root_id));
  auto descendants = read_descendants(db, root->id);
  if (!descendants) return tl::unexpected(descendants.error());
  // The root joins the list so that its direct children find their parent and its own documents
  // are read.
  std::vector<KnowledgeBaseModel> bases{*root};
  bases.insert(bases.end(), descendants->begin(), descendants->end());
  TRACE_DEBUG(kTarget, "Processing {} total knowledge bases", bases.size());
  // Links are made from the full list, before bases without a source path are skipped. The hash of
  // such a base therefore stays in its parent's children, and a hash in hierarchy need not have an
  // entry in details.
  auto child_bases = child_bases_of(bases);
  TRACE_INFO(kTarget, "Processing knowledge bases and documents");
  for (const auto& kb : bases) {
    TRACE_DEBUG(kTarget, "Processing KB: {} (ID {})", kb.name, kb.id);
    // A base without a source path cannot be compared with a folder entry.
    if (!kb.source_path) {
      TRACE_WARN(kTarget, "Knowledge base {} has no source path, left out of the profile", kb.id);
      continue;
    }
    std::vector<std::string> children;
    if (auto found = child_bases.find(kb.hash); found != child_bases.end()) {
      TRACE_DEBUG(kTarget, "Found {} child knowledge bases for KB {}", found->second.size(), kb.name);
      children = found->second;
    }
    TRACE_DEBUG(kTarget, "Inserting KB profile for hash {}", kb.hash);
    // The last two fields hold a document's id and status, so they stay empty for a base.
    profile.details[kb.hash] = FileProfile{kb.name, *kb.source_path, true, kb.hash, std::to_string(kb.id), {}, {}};
    if (auto docs = read_documents(db, kb, profile, children); !docs) return docs;
    TRACE_DEBUG(kTarget, "Storing hierarchy for KB {} with {} children", kb.hash, children.size());
    // Stored after the documents were appended, so child bases come first and document keys
    // follow. A base with neither still gets an entry, with an empty list.
    profile.hierarchy[kb.hash] = std::move(children);
  }
  TRACE_INFO(kTarget, "Built hierarchical knowledge base profile with {} entries", profile.details.size());
  // The whole maps are written out only when someone reads them.
  if (tracing::enabled(spdlog::level::debug, kTarget))
    TRACE_DEBUG(kTarget, "Hierarchy structure: {}", hierarchy_debug_text(profile.hierarchy));
  return {};
}

}  // namespace

// Returns an empty profile that carries just the user, team and root hash when the hash or the
// user is missing, or when the database reports not found. Other database errors go to the caller,
// who must not mistake them for an empty knowledge base.
tl::expected<Profile, seaorm_db::DataBaseErr> Profile::build_from_knowledge_base(
    const seaorm_db::DatabaseConnection& db, std::optional<std::int64_t> user_id, std::optional<std::int64_t> team_id,
    const std::optional<std::string>& hash) {
  TRACE_INFO(kTarget, "Building Profile from knowledge base for user: {}, hash: {}",
             user_id ? "Some(" + std::to_string(*user_id) + ")" : std::string("None"), optional_debug(hash));
  Profile profile;
  profile.user_id = user_id;
  profile.team_id = team_id;
  profile.root_hash = hash;
  if (user_id) {
    TRACE_INFO(kTarget, "Building knowledge base profile for user: {}, hash: {}", *user_id, optional_debug(hash));
  }
  if (!hash || !user_id) {
    TRACE_DEBUG(kTarget, "No hash provided, skipping knowledge base profile building");
  } else if (auto built = read_tree(db, *hash, *user_id, profile); !built) {
    if (!built.error().is_not_found()) return tl::unexpected(built.error());
    // Not found can also come from a later query, after the root id and some entries were set, so
    // the three parts that read_tree fills are reset together.
    profile.details.clear();
    profile.hierarchy.clear();
    profile.root_id.reset();
  }
  TRACE_INFO(kTarget, "Profile built with {} details and {} hierarchy entries", profile.details.size(),
             profile.hierarchy.size());
  if (tracing::enabled(spdlog::level::debug, kTarget))
    TRACE_DEBUG(kTarget, "KB profile details content: {}", details_debug_text(profile.details));
  return profile;
}

}  // namespace pipeline_job::task::sync_folder
