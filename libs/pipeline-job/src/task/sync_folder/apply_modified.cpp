/*
 * Applies the renames and moves of a folder diff to the stored rows and, for files, to their
 * points in the vector database. `process_modified` passes each modified hash to `apply`, which
 * compares the entry's earlier and present profile and goes on to `directory` or `file`; both
 * treat the name first and the path second. Failures that may pass are counted and returned. The
 * bases created in the same run must be known beforehand, since an entry may have moved into a new
 * directory.
 */
#include <filesystem>
#include <unordered_map>

#include "conf/config.hpp"
#include "conf/value_parsers.hpp"
#include "pipeline_job/task/sync_folder/sync_folder.hpp"
#include "seaorm_db/query/knowledge/base.hpp"
#include "seaorm_db/query/knowledge/documents.hpp"
#include "tracing/tracing.hpp"
#include "utils/utf8.hpp"
#include "vector_db/qdrant.hpp"

namespace pipeline_job::task::sync_folder {
namespace {

constexpr const char* kTarget = "pipeline_job::task::sync_folder";
using seaorm_db::query::knowledge::base::KnowledgeBaseQuery;
using seaorm_db::query::knowledge::documents::DocumentsQuery;

std::string shown(const std::optional<std::string>& v) { return v ? "Some(\"" + *v + "\")" : "None"; }

// Keeps the connection, the diff and the created bases by reference, so all three must outlive it.
// Entries are applied one by one, and a database or vector server error in one does not stop the
// rest.
class ModifiedEntries {
 public:
  ModifiedEntries(const seaorm_db::DatabaseConnection& db, const ProfileDiff& diff, const CreatedBases& created,
                  std::int64_t root)
      : db_(db), diff_(diff), created_(created), root_(root) {
    // Turns the local profile around, from path to hash, because a moved entry's new parent is
    // known only by its path.
    for (const auto& [hash, record] : diff.local_profile.details) by_path_[record.source_path] = hash;
  }

  void apply(const std::string& hash) {
    // `at` throws when the hash is not in the local profile, so a modified entry must still exist
    // on disk as far as the diff knows.
    const FileProfile& now = diff_.local_profile.details.at(hash);
    const FileProfile& before = diff_.before(hash);
    if (now.is_dir) {
      directory(hash, now, before);
    } else {
      file(now, before);
    }
  }

  // How many entries were left unchanged for a cause that may pass.
  std::size_t left() const { return left_; }

 private:
  // The knowledge base of the directory that holds the entry now: stored before the run,
  // or created by it.
  std::optional<std::string> parent_kb(const FileProfile& now) const {
    TRACE_DEBUG(kTarget, "Looking up knowledge base ID for parent hash");
    TRACE_DEBUG(kTarget, "Extracting parent directory path from: {}", now.source_path);
    // For "/docs/a/b.txt" this gives "/docs/a". The lookup below compares whole strings, so a
    // directory is found only if its `source_path` is spelled the same way, without a trailing
    // slash.
    const std::string parent = utils::utf8::lossy(std::filesystem::path(now.source_path).parent_path().string());
    TRACE_DEBUG(kTarget, "Parent directory path: {}", parent);
    TRACE_DEBUG(kTarget, "Looking up hash for parent directory: {}", parent);
    auto hash = by_path_.find(parent);
    TRACE_DEBUG(kTarget, "Parent directory hash: {}",
                shown(hash == by_path_.end() ? std::nullopt : std::optional<std::string>(hash->second)));
    if (hash == by_path_.end()) return std::nullopt;
    TRACE_DEBUG(kTarget, "Found parent hash: {}", hash->second);
    // The stored profile is asked first, and `created_` only for a hash that it does not have.
    auto record = diff_.kb_profile.details.find(hash->second);
    if (record == diff_.kb_profile.details.end()) {
      auto made = created_.find(hash->second);
      if (made == created_.end()) return std::nullopt;
      TRACE_DEBUG(kTarget, "Found parent created in this run with KB ID: {}", made->second);
      return made->second;
    }
    TRACE_DEBUG(kTarget, "Found parent profile with KB ID: {}", shown(record->second.knowledge_base_id));
    return record->second.knowledge_base_id;
  }

  void directory(const std::string& hash, const FileProfile& now, const FileProfile& before) {
    if (before.name != now.name) {
      TRACE_INFO(kTarget, "Renaming directory: {} -> {}", before.name, now.name);
      // The row is found by hash within this root's tree. A failure does not return: the move
      // below is a separate update and is still tried.
      if (auto renamed = KnowledgeBaseQuery::update_name_by_hash(db_, root_, now.name, hash); !renamed)
        left_if_passing(now, renamed.error().display(), renamed.error().may_pass());
    }
    // Only the name changed, so the parent stays and there is nothing more to do.
    if (before.source_path == now.source_path) return;
    TRACE_INFO(kTarget, "Directory source path changed - Old: {}, New: {}", before.source_path, now.source_path);
    const auto parent = parent_kb(now);
    TRACE_INFO(kTarget, "Updating knowledge base - Hash: {}, New parent ID: {}, New path: {}", hash, shown(parent),
               now.source_path);
    // A missing parent and an id that is no number end up as the same error; its text is not used.
    auto parent_id = parent ? conf::parse::signed_number(*parent) : tl::unexpected(std::string("none"));
    if (!parent_id) {
      TRACE_INFO(kTarget, "Skipping update - no parent ID found");
      return;
    }
    auto moved =
        KnowledgeBaseQuery::update_parent_id_and_source_path_by_hash(db_, root_, *parent_id, now.source_path, hash);
    if (moved) {
      TRACE_INFO(kTarget, "Successfully updated knowledge base parent ID and source path");
    } else {
      TRACE_ERROR(kTarget, "Failed to update knowledge base: {}", moved.error().debug());
      left_if_passing(now, moved.error().display(), moved.error().may_pass());
    }
  }

  // One document: each folder's copy of a file has its own. Its points change before
  // its row, so that a row still showing the old name or place tells the next run that
  // the change is not done.
  void file(const FileProfile& now, const FileProfile& before) {
    // Both ids come from the earlier profile, because they have to name the document and base as
    // they are stored now. The base is part of the filter that finds the points.
    auto document =
        before.document_id ? conf::parse::signed_number(*before.document_id) : tl::unexpected(std::string());
    auto old_kb = before.knowledge_base_id ? conf::parse::signed_number(*before.knowledge_base_id)
                                           : tl::unexpected(std::string());
    // Without a stored document and base there is neither a row nor a point to change.
    if (!document || !old_kb) return;
    if (before.name != now.name) {
      TRACE_INFO(kTarget, "Renaming file: {} -> {}", before.name, now.name);
      // The double braces make a JSON object with a single key, so the payload names only the
      // field that changes.
      if (!points_updated(now, *document, *old_kb, {{"file_name", now.name}})) return;
      if (auto renamed = DocumentsQuery::update_doc_title_by_id(db_, root_, now.name, *document); !renamed) {
        TRACE_ERROR(kTarget, "Failed to rename document {}: {}", *document, renamed.error().display());
        left_if_passing(now, renamed.error().display(), renamed.error().may_pass());
        // Stops before the move, unlike the directory case: the row keeps both its old name and
        // its old path for the next run to compare.
        return;
      }
    }
    if (before.source_path == now.source_path) return;
    const auto parent = parent_kb(now);
    auto kb = parent ? conf::parse::signed_number(*parent) : tl::unexpected(std::string("none"));
    if (!kb) {
      TRACE_INFO(kTarget, "Skipping update - no parent ID found");
      return;
    }
    TRACE_INFO(kTarget, "Updating source path for file: {} -> {}", before.name, now.source_path);
    // The filter takes the old base and the payload the new one. When document 7 moves from base 3
    // to 5, the points with document 7 and base 3 are looked for and get base 5.
    if (!points_updated(now, *document, *old_kb, {{"knowledge_base_id", *kb}})) return;
    if (auto moved = DocumentsQuery::update_source_path_and_base_id_by_id(db_, root_, now.source_path, *kb, *document);
        !moved) {
      TRACE_ERROR(kTarget, "Failed to move document {}: {}", *document, moved.error().display());
      left_if_passing(now, moved.error().display(), moved.error().may_pass());
    }
  }

  // False when the vector server did not answer for now: the row stays as it was for the
  // next run. A failure that will not pass is logged and the row changes all the same.
  bool points_updated(const FileProfile& now, std::int64_t document, std::int64_t kb, const nlohmann::json& payload) {
    // Three outcomes: success gives true, a failure that may pass gives false and is counted, and
    // a lasting failure gives true without being counted.
    auto updated = update_points(document, kb, payload);
    if (updated) return true;
    TRACE_ERROR(kTarget, "Failed to update points: {}", updated.error().text());
    left_if_passing(now, updated.error().text(), updated.error().may_pass());
    return !updated.error().may_pass();
  }

  // Lasting failures are not counted, so they alone do not make the result ask for another
  // attempt.
  void left_if_passing(const FileProfile& now, const std::string& why, bool may_pass) {
    if (!may_pass) return;
    TRACE_WARN(kTarget, "{} is left for the next attempt, for a cause that may pass: {}", now.source_path, why);
    // A directory can add two, one for its name and one for its place. A file adds one at most, as
    // it returns after its first counted failure.
    ++left_;
  }

  // The document's points, matched by its id together with its knowledge base: note
  // points carry note ids under the same key.
  static vector_db::Result<> update_points(std::int64_t document, std::int64_t kb, const nlohmann::json& payload) {
    // A client that cannot be had is reported in the same way as a failed update, so
    // `points_updated` judges both by `may_pass`.
    auto client = vector_db::qdrant_instance();
    if (!client) return tl::unexpected(client.error());
    qdrant::Filter filter;
    auto match = [&](const char* key, std::int64_t value) {
      // Each call appends one `must` condition, and Qdrant selects a point only if all of them
      // hold.
      auto* field = filter.add_must()->mutable_field();
      field->set_key(key);
      field->mutable_match()->set_integer(value);
    };
    match("document_id", document);
    match("knowledge_base_id", kb);
    return (*client)->update_point_payload(conf::config()->qdrant_chunk_collection_name, filter, payload);
  }

  const seaorm_db::DatabaseConnection& db_;
  const ProfileDiff& diff_;
  const CreatedBases& created_;
  // Passed to each row update along with the entry's own key.
  std::int64_t root_;
  std::unordered_map<std::string, std::string> by_path_;
  std::size_t left_ = 0;
};

}  // namespace

std::size_t process_modified(const seaorm_db::DatabaseConnection& db, const ProfileDiff& diff,
                             const CreatedBases& created) {
  if (diff.modified.empty()) {
    TRACE_INFO(kTarget, "No modified files/directories found");
    return 0;
  }
  // A missing root id and one that is no number are treated alike.
  auto root = diff.kb_profile.root_id ? conf::parse::signed_number(*diff.kb_profile.root_id)
                                      : tl::expected<std::int64_t, std::string>(tl::unexpect, "no root");
  // Each update needs the root, so without one nothing is applied and nothing counts as left.
  if (!root) return 0;
  ModifiedEntries entries(db, diff, created, *root);
  for (const auto& hash : diff.modified) entries.apply(hash);
  return entries.left();
}

}  // namespace pipeline_job::task::sync_folder
