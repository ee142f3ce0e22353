/*
 * Turns the added entries of a folder diff into knowledge bases and file uploads.
 * `create_added_directories` must run first: it inserts a row for each directory once its parent's
 * id is known and returns the new ids by hash. `upload_added_files` then finds each file's base in
 * the entry itself or in that map, and hands the files over in groups. A directory whose insert
 * fails is logged and stays out of the map, so the subdirectories and files that depend on it are
 * not stored in this run.
 */
#include <deque>
#include <map>

#include "conf/value_parsers.hpp"
#include "files_at_once.hpp"
#include "pipeline_job/task/sync_folder/sync_folder.hpp"
#include "seaorm_db/entities/knowledge_base.hpp"
#include "tracing/tracing.hpp"
#include "utils/str.hpp"
#include "utils/uuid.hpp"

namespace pipeline_job::task::sync_folder {
namespace {

constexpr const char* kTarget = "pipeline_job::task::sync_folder";
using Bases = seaorm_db::entities::knowledge_base::Ops;

// Log text only: a value 12 shows as Some("12"), an empty one as None.
std::string shown(const std::optional<std::string>& v) { return v ? "Some(\"" + *v + "\")" : "None"; }

// A missing text and one that is no number both give nullopt, so callers treat them alike.
std::optional<std::int64_t> as_id(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto id = conf::parse::signed_number(*text);
  return id ? std::optional<std::int64_t>(*id) : std::nullopt;
}

// The hash the directory's row gets: its own, unless a base outside this run's tree
// holds it (a folder copied from another synced folder), then a fresh one written into
// its marker, so the other tree is never touched.
tl::expected<std::string, std::string> hash_for_insert(const seaorm_db::DatabaseConnection& db, const std::string& hash,
                                                       const std::string& directory, std::optional<std::int64_t> root) {
  seaorm_db::pg::Params p;
  // `add` binds the value as a parameter and returns the text that stands for it in the condition,
  // so the hash itself never becomes part of the SQL.
  std::string where = "hash = " + p.add(hash);
  // Leaves out this tree's root row and the rows below it. `IS DISTINCT FROM` matters because root
  // rows have a NULL `root_id`: with a plain `<>` the comparison would be NULL and another tree's
  // root would go unnoticed. Without a root, any row with the hash counts.
  if (root) where += " AND id <> " + p.add(*root) + " AND root_id IS DISTINCT FROM " + p.add(*root);
  auto held = Bases::select(db, where, p, "LIMIT 1");
  if (!held) return tl::unexpected(held.error().display());
  if (held->empty()) return hash;
  const std::string fresh = utils::uuid::v4();
  TRACE_WARN(kTarget, "Hash {} of {} belongs to knowledge base {} of another tree, new hash {}", hash, directory,
             held->front().id, fresh);
  // The marker is written before the caller inserts the row. If the write fails, no row is made,
  // so none is stored under a hash that the directory does not carry.
  if (auto written = write_marker_hash(directory, fresh); !written) return tl::unexpected(written.error());
  return fresh;
}

// `ids_` starts with the bases already stored and grows with each insert, which is how children
// find a parent made moments before. `created_` holds this run's inserts alone. The connection and
// the diff are kept by reference and must outlive the object.
class AddedDirectories {
 public:
  AddedDirectories(const seaorm_db::DatabaseConnection& db, const ProfileDiff& diff) : db_(db), diff_(diff) {
    for (const auto& [hash, record] : diff.kb_profile.details) {
      // Records without an id are left out, so that `lookup` reports them as missing.
      if (!record.knowledge_base_id) continue;
      ids_[hash] = *record.knowledge_base_id;
      TRACE_DEBUG(kTarget, "Added mapping: hash {} -> kb_id {}", hash, *record.knowledge_base_id);
    }
  }

  // Parents before children; a full turn through the queue without an insert ends the
  // pass (their parent never got a row), the rest logged and skipped.
  void run(std::deque<AddedEntry> queue) {
    // Counts the entries put back in a row. For the queue C, B, A, where A holds B and B holds C:
    // C and B go back (2), A is inserted (0), C goes back (1), B is inserted (0), then C.
    std::size_t idle = 0;
    while (!queue.empty() && idle < queue.size()) {
      AddedEntry e = std::move(queue.front());
      queue.pop_front();
      TRACE_DEBUG(kTarget, "Processing directory: {} (parent_hash: {}, parent_kb_id: {})", e.hash, shown(e.parent_hash),
                  shown(e.parent_kb_id));
      std::optional<std::string> parent = e.parent_kb_id;
      if (!e.parent_hash) {
        TRACE_DEBUG(kTarget, "No parent hash, setting parent_kb_id to None for {}", e.hash);
      } else if (parent) {
        TRACE_DEBUG(kTarget, "Using provided parent_kb_id for {}: {}", e.hash, *parent);
      } else {
        parent = lookup(*e.parent_hash);
        TRACE_DEBUG(kTarget, "Looking up parent_kb_id for {}: {}", e.hash, shown(parent));
      }
      if (e.parent_hash && !parent) {
        TRACE_DEBUG(kTarget, "Parent KB ID not yet available for {}, re-queueing", e.hash);
        // The parent id is known to be empty here; leaving it so makes the next turn ask `ids_`
        // again.
        queue.push_back({e.hash, e.parent_hash, std::nullopt});
        ++idle;
        continue;
      }
      // Reset even if the insert then fails. The entry has left the queue either way, so the loop
      // still ends, and children of a failed directory circle until `idle` reaches the queue's
      // size.
      idle = 0;
      insert(e, parent);
    }
    for (const auto& e : queue) {
      TRACE_ERROR(kTarget, "Directory {} skipped: its parent has no knowledge base", e.hash);
    }
  }

  std::optional<std::string> lookup(const std::string& hash) const {
    auto it = ids_.find(hash);
    return it == ids_.end() ? std::nullopt : std::optional<std::string>(it->second);
  }

  const CreatedBases& created() const { return created_; }

 private:
  void insert(const AddedEntry& e, const std::optional<std::string>& parent) {
    // `at` throws for an unknown hash, so each queued entry must be present in the local profile.
    const FileProfile& entry = diff_.local_profile.details.at(e.hash);
    TRACE_INFO(kTarget, "Processing added directory: {} (parent_kb_id: {})", e.hash, shown(parent));
    // The root's base comes from `ids_`, so it was stored before or inserted earlier in this run.
    // `root_hash` must be set whenever an entry has a parent.
    const std::optional<std::int64_t> root =
        e.parent_hash ? as_id(lookup(*diff_.local_profile.root_hash)) : std::nullopt;
    // One path serves two ends: the place where a fresh marker is written and the row's
    // `source_path`.
    const std::string path = e.parent_hash ? entry.source_path : *diff_.local_profile.folder_path;
    auto hash = hash_for_insert(db_, e.hash, path, root);
    if (!hash) {
      TRACE_ERROR(kTarget, "{}",
                  errors::SyncFolderError{errors::SyncFolderError::Kind::CreateKnowledgeBase, hash.error()}.display());
      return;
    }
    seaorm_db::entities::knowledge_base::ActiveModel row;
    const std::int64_t id = utils::str::IdGenerator::generate_id();
    row.id = id;
    TRACE_DEBUG(kTarget, "Generated new knowledge base ID: {} for directory {}", id, e.hash);
    if (e.parent_hash) {
      TRACE_DEBUG(kTarget, "Using root_kb_id {} for {}", shown(lookup(*diff_.local_profile.root_hash)), e.hash);
      TRACE_DEBUG(kTarget, "Using source path for {}: {}", e.hash, path);
    } else {
      TRACE_DEBUG(kTarget, "No parent hash, setting root_kb_id to None for {}", e.hash);
      TRACE_DEBUG(kTarget, "Using root path for {}: {}", e.hash, path);
    }
    // The team id here and the user id below are read without a check, so the diff must carry
    // both.
    row.team_id = *diff_.team_id;
    row.parent_id = as_id(parent);
    row.name = entry.name;
    row.description = std::optional<std::string>("");
    row.created_by_user_id = *diff_.user_id;
    row.purpose = seaorm_db::entities::DocumentPurpose::KnowledgeQa;
    row.root_id = root;
    // May be the fresh hash and so differ from `e.hash`.
    row.hash = *hash;
    row.is_folder = true;
    row.source_path = std::optional<std::string>(path);
    TRACE_INFO(kTarget, "Creating knowledge base for directory {} with name {}", e.hash, entry.name);
    auto stored = Bases::insert(db_, row);
    if (!stored) {
      TRACE_ERROR(kTarget, "{}",
                  errors::SyncFolderError{errors::SyncFolderError::Kind::CreateKnowledgeBase, stored.error().display()}
                      .display());
      return;
    }
    TRACE_INFO(kTarget, "Successfully inserted knowledge base: {}",
               seaorm_db::entities::knowledge_base::debug_text(*stored));
    // Keyed by the diff's hash even if the row got a fresh one, because children and files name
    // their parent by the diff's hash. Recorded only after the insert succeeded.
    ids_[e.hash] = std::to_string(stored->id);
    created_[e.hash] = ids_[e.hash];
    TRACE_DEBUG(kTarget, "Added mapping: hash {} -> kb_id {}", e.hash, stored->id);
  }

  const seaorm_db::DatabaseConnection& db_;
  const ProfileDiff& diff_;
  std::map<std::string, std::string> ids_;
  CreatedBases created_;
};

}  // namespace

CreatedBases create_added_directories(const seaorm_db::DatabaseConnection& db, const ProfileDiff& diff) {
  if (diff.added.empty()) {
    TRACE_INFO(kTarget, "No added files/directories found");
    return {};
  }
  TRACE_INFO(kTarget, "Starting to process {} added files/directories", diff.added.size());
  AddedDirectories directories(db, diff);
  std::deque<AddedEntry> queue;
  for (const auto& e : diff.added) {
    // Files wait for `upload_added_files`, when the bases of this run exist.
    if (!diff.local_profile.details.at(e.hash).is_dir) continue;
    TRACE_DEBUG(kTarget, "Queueing directory for processing: {} (parent_hash: {})", e.hash, shown(e.parent_hash));
    queue.push_back(e);
  }
  TRACE_INFO(kTarget, "Found {} directories to process", queue.size());
  directories.run(std::move(queue));
  TRACE_INFO(kTarget, "Finished processing directories, starting to process files");
  return directories.created();
}

std::size_t upload_added_files(const seaorm_db::DatabaseConnection& db, const ProfileDiff& diff,
                               const CreatedBases& created, const ApalisConn& conn, std::stop_token stop) {
  if (diff.added.empty()) return 0;
  // A directory whose base could not be made (the database did not answer) is made by
  // another run, and its files with it.
  std::size_t left = 0;
  // Files of equal content in one base go to one worker, one after the other, so that
  // the later ones find the document the first made.
  std::map<std::pair<std::int64_t, std::string>, std::vector<AddedFile>> by_base_and_content;
  for (const auto& e : diff.added) {
    if (!e.parent_hash) {
      TRACE_DEBUG(kTarget, "Skipping file {} with no parent hash", e.hash);
      continue;
    }
    const FileProfile& entry = diff.local_profile.details.at(e.hash);
    if (entry.is_dir) continue;
    // An id given in the entry wins. `created` knows only this run's bases, so a base stored
    // earlier must arrive in the entry.
    std::optional<std::string> parent_text = e.parent_kb_id;
    if (parent_text) {
      TRACE_DEBUG(kTarget, "Using provided parent_kb_id for file {}: {}", e.hash, *parent_text);
    } else if (auto made = created.find(*e.parent_hash); made != created.end()) {
      parent_text = made->second;
      TRACE_DEBUG(kTarget, "Looking up parent_kb_id for file {}: {}", e.hash, *parent_text);
    }
    const auto parent = as_id(parent_text);
    if (!parent) {
      TRACE_ERROR(kTarget, "Failed to upload file {}, its directory has no knowledge base", entry.source_path);
      // Counted so that the caller learns that the run did not store everything.
      ++left;
      continue;
    }
    const std::string content = entry.hash.value_or("");
    // Equal content in bases 5 and 6 makes two groups, since the base is part of the key; two
    // equal files in base 5 share one.
    by_base_and_content[{*parent, content}].push_back({e.hash, content, entry.source_path, *parent});
  }
  std::vector<std::vector<AddedFile>> groups;
  groups.reserve(by_base_and_content.size());
  // The lists are moved out, so the map must not be used after this.
  for (auto& [key, files] : by_base_and_content) groups.push_back(std::move(files));
  // The uploader's own count is added to the files that never got as far as a group.
  left += upload_files_at_once(std::move(groups), db, conn, *diff.user_id, *diff.team_id, std::move(stop));
  TRACE_INFO(kTarget, "Completed processing all added files and directories");
  return left;
}

}  // namespace pipeline_job::task::sync_folder
