#include <algorithm>
#include <deque>
#include <set>
#include <unordered_map>

#include "conf/value_parsers.hpp"
#include "pipeline_job/task/sync_folder/profile.hpp"
#include "tracing/tracing.hpp"

namespace pipeline_job::task::sync_folder {
namespace {

constexpr const char* kTarget = "pipeline_job::task::sync_folder";

using seaorm_db::entities::DocumentStatus;

std::optional<std::string> kb_id_of(const Profile& kb, const std::string& hash) {
  auto it = kb.details.find(hash);
  if (it == kb.details.end()) return std::nullopt;
  return it->second.knowledge_base_id;
}

// Pairs the added files that have no record in `kb` with removed files of the same
// content: each pair is a move.
void pair_moves(const Profile& local, const Profile& kb, ProfileDiff& out) {
  std::unordered_map<std::string, std::deque<std::string>> gone;  // content hash -> removed keys
  for (const auto& key : out.removed) {
    const FileProfile& record = kb.details.at(key);
    if (!record.is_dir && record.hash && !record.hash->empty()) gone[*record.hash].push_back(key);
  }
  if (gone.empty()) return;
  std::vector<AddedEntry> added;
  std::set<std::string> paired;
  for (auto& entry : out.added) {
    const FileProfile& now = local.details.at(entry.hash);
    auto from = now.is_dir || !now.hash || kb.details.count(entry.hash) ? gone.end() : gone.find(*now.hash);
    if (from == gone.end() || from->second.empty()) {
      added.push_back(std::move(entry));
      continue;
    }
    const std::string old_key = from->second.front();
    from->second.pop_front();
    TRACE_DEBUG(kTarget, "Modified: {} (source_path changed from {} to {})", entry.hash,
                kb.details.at(old_key).source_path, now.source_path);
    out.modified.push_back(entry.hash);
    out.moved_from[entry.hash] = old_key;
    paired.insert(old_key);
  }
  out.added = std::move(added);
  std::erase_if(out.removed, [&](const std::string& key) { return paired.count(key) > 0; });
}

}  // namespace

std::string file_key(const std::string& content_hash, const std::string& directory_hash) {
  return content_hash + "@" + directory_hash;
}

bool ProfileDiff::settled() const {
  if (!removed.empty() || !modified.empty()) return false;
  return std::all_of(added.begin(), added.end(), [this](const AddedEntry& entry) {
    auto stored = kb_profile.details.find(entry.hash);
    return stored != kb_profile.details.end() && stored->second.status == DocumentStatus::Failed;
  });
}

const FileProfile& ProfileDiff::before(const std::string& key) const {
  auto moved = moved_from.find(key);
  return kb_profile.details.at(moved == moved_from.end() ? key : moved->second);
}

ProfileDiff Profile::diff(const Profile& kb) const {
  TRACE_INFO(kTarget, "Comparing profiles to find differences");
  ProfileDiff out;
  out.user_id = user_id;
  out.team_id = team_id;
  const std::string root = root_hash.value_or("");
  if (auto local = details.find(root); local != details.end()) {
    auto remote = kb.details.find(root);
    if (remote == kb.details.end()) {
      TRACE_DEBUG(kTarget, "Added root: {}", root);
      out.added.push_back({root, std::nullopt, std::nullopt});
    } else if (remote->second.name != local->second.name) {
      TRACE_DEBUG(kTarget, "Modified root: {} (name changed from {} to {})", root, remote->second.name,
                  local->second.name);
      out.modified.push_back(root);
    } else if (remote->second.source_path != local->second.source_path) {
      TRACE_DEBUG(kTarget, "Modified root: {} (source_path changed from {} to {})", root, remote->second.source_path,
                  local->second.source_path);
      out.modified.push_back(root);
    }
  }
  // Each directory is walked once, so a hierarchy that loops still ends.
  std::set<std::string> queued{root};
  std::deque<std::string> queue{root};
  while (!queue.empty()) {
    const std::string h = queue.front();
    queue.pop_front();
    TRACE_INFO(kTarget, "Processing hash: {}", h);
    auto children = hierarchy.find(h);
    if (children == hierarchy.end()) continue;
    for (const auto& c : children->second) {
      TRACE_INFO(kTarget, "Processing this child: \"{}\"", c);
      auto local = details.find(c);
      if (local == details.end()) {
        TRACE_WARN(kTarget, "Child {} of {} has no record, left out", c, h);
        continue;
      }
      auto remote = kb.details.find(c);
      if (remote == kb.details.end()) {
        TRACE_DEBUG(kTarget, "Added: {}", c);
        out.added.push_back({c, h, kb_id_of(kb, h)});
      } else if (remote->second.status == DocumentStatus::Failed) {
        TRACE_INFO(kTarget, "Retry Failed {}", remote->second.debug_text());
        out.added.push_back({c, h, kb_id_of(kb, h)});
      } else if (remote->second.name != local->second.name) {
        TRACE_DEBUG(kTarget, "Modified: {} (name changed from {} to {})", c, remote->second.name, local->second.name);
        out.modified.push_back(c);
      } else if (remote->second.source_path != local->second.source_path) {
        TRACE_DEBUG(kTarget, "Modified: {} (source_path changed from {} to {})", c, remote->second.source_path,
                    local->second.source_path);
        out.modified.push_back(c);
      }
      if (local->second.is_dir && queued.insert(c).second) queue.push_back(c);
    }
  }
  for (const auto& [hash, record] : kb.details) {
    if (details.count(hash)) continue;
    TRACE_DEBUG(kTarget, "Removed: {}", hash);
    out.removed.push_back(hash);
  }
  pair_moves(*this, kb, out);
  TRACE_INFO(kTarget, "Profile comparison complete. Found {} added, {} removed, {} modified", out.added.size(),
             out.removed.size(), out.modified.size());
  out.local_profile = *this;
  out.kb_profile = kb;
  return out;
}

std::vector<std::int64_t> ProfileDiff::kb_ids_for_hashes(const std::vector<std::string>& hashes) const {
  std::vector<std::int64_t> out;
  for (const auto& h : hashes) {
    auto it = kb_profile.details.find(h);
    if (it == kb_profile.details.end() || !it->second.knowledge_base_id) continue;
    auto id = conf::parse::signed_number(*it->second.knowledge_base_id);
    if (!id) {
      TRACE_WARN(kTarget, "Failed to parse knowledge base ID '{}': {}", *it->second.knowledge_base_id, id.error());
      continue;
    }
    out.push_back(*id);
  }
  return out;
}

std::vector<std::int64_t> ProfileDiff::document_ids_for_hashes(const std::vector<std::string>& hashes,
                                                               const std::vector<std::int64_t>& removed_kb_ids) const {
  std::vector<std::int64_t> out;
  for (const auto& h : hashes) {
    auto it = kb_profile.details.find(h);
    if (it == kb_profile.details.end()) continue;
    if (it->second.knowledge_base_id) {
      auto kb = conf::parse::signed_number(*it->second.knowledge_base_id);
      if (kb && std::find(removed_kb_ids.begin(), removed_kb_ids.end(), *kb) != removed_kb_ids.end()) continue;
    }
    if (!it->second.document_id) continue;
    if (auto id = conf::parse::signed_number(*it->second.document_id)) out.push_back(*id);
  }
  return out;
}

}  // namespace pipeline_job::task::sync_folder
