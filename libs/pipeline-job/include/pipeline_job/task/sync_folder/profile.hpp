#pragma once
// Snapshots of a synced folder tree: one read from the disk, one from the knowledge-base
// rows that mirror it, and their difference. A directory's entry is keyed by its hash, the
// UUID kept in its marker file; a file's by its SHA-256 content digest within its
// directory (`file_key`), so that identical files in two folders are two entries, and two
// documents, each with its own name, path and lifetime.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <tl/expected.hpp>

#include "seaorm_db/entities/sea_orm_active_enums.hpp"
#include "seaorm_db/error.hpp"
#include "seaorm_db/pool.hpp"

namespace pipeline_job::task::sync_folder {

// The key of a file's entry: its content hash in the directory with this hash.
std::string file_key(const std::string& content_hash, const std::string& directory_hash);

struct FileProfile {
  std::string name;
  std::string source_path;
  bool is_dir = false;
  std::optional<std::string> hash;  // a directory's hash, or a file's content hash
  std::optional<std::string> knowledge_base_id;
  std::optional<std::string> document_id;
  std::optional<seaorm_db::entities::DocumentStatus> status;

  // "FileProfile { name: "a.pdf", ... }", on one line or one field per line.
  std::string debug_text(bool pretty = false) const;
  friend bool operator==(const FileProfile&, const FileProfile&) = default;
};

struct ProfileDiff;

struct Profile {
  std::optional<std::int64_t> user_id;
  std::optional<std::int64_t> team_id;
  std::optional<std::string> root_id;
  std::optional<std::string> root_hash;
  std::optional<std::string> folder_path;
  std::unordered_map<std::string, FileProfile> details;
  std::unordered_map<std::string, std::vector<std::string>> hierarchy;

  // Every directory and supported file under the folder. Gives each directory its
  // marker where it has none (a hash another directory of this build holds is replaced
  // by a fresh one) and writes a marker only when its content changes. Links are
  // followed only to targets inside the folder, and each real directory is visited
  // once. Any failure fails the build: a partial profile would read as removals.
  static tl::expected<Profile, std::string> build_from_folder(std::optional<std::int64_t> user_id,
                                                              std::optional<std::int64_t> team_id,
                                                              const std::string& folder_path);

  // The tree of the user's knowledge base with this hash and its completed and failed
  // documents. No hash, or no such knowledge base, gives an empty profile; any other
  // database error is the result.
  static tl::expected<Profile, seaorm_db::DataBaseErr> build_from_knowledge_base(
      const seaorm_db::DatabaseConnection& db, std::optional<std::int64_t> user_id, std::optional<std::int64_t> team_id,
      const std::optional<std::string>& hash);

  // This (the folder profile) against the knowledge-base profile. A file that left one
  // directory and appeared, with the same content, in another counts as modified.
  ProfileDiff diff(const Profile& kb) const;
};

struct AddedEntry {
  std::string hash;
  std::optional<std::string> parent_hash;
  std::optional<std::string> parent_kb_id;
  friend bool operator==(const AddedEntry&, const AddedEntry&) = default;
};

struct ProfileDiff {
  std::optional<std::int64_t> user_id;
  std::optional<std::int64_t> team_id;
  Profile local_profile;
  Profile kb_profile;
  std::vector<AddedEntry> added;
  std::vector<std::string> removed;
  std::vector<std::string> modified;
  // A file that moved to another directory changed its key: its new key -> its key in
  // `kb_profile`. Its document moves with it rather than being removed and made again.
  std::unordered_map<std::string, std::string> moved_from;

  bool has_changes() const { return !added.empty() || !removed.empty() || !modified.empty(); }
  // Whether the stored rows have caught up with the folder as far as they can: every
  // change left is the retry of a document that failed. A failed document has ended: a
  // sync waiting for it would hold the folder (and its next changes) for nothing.
  bool settled() const;
  // The knowledge-base profile's record of a modified entry.
  const FileProfile& before(const std::string& key) const;
  // Ids of the knowledge bases recorded for these hashes, in order.
  std::vector<std::int64_t> kb_ids_for_hashes(const std::vector<std::string>& hashes) const;
  // Ids of the documents recorded for these hashes, leaving out those whose knowledge
  // base is among `removed_kb_ids` (it goes whole).
  std::vector<std::int64_t> document_ids_for_hashes(const std::vector<std::string>& hashes,
                                                    const std::vector<std::int64_t>& removed_kb_ids) const;
};

// The SHA-256 digest of the file's bytes as 64 lower-case hexadecimal digits.
tl::expected<std::string, std::string> calculate_file_hash(const std::string& path);

// For a directory, its hash from its marker, creating the marker with a fresh hash when
// it has none and bringing its "files" member up to date. For a file, its content hash,
// recorded under its name in its directory's marker (created with a fresh hash when
// missing). A marker is written only when it changes, through a temporary file renamed
// over it. A marker that is not a JSON object with a text "hash" is an error and stays
// as it is.
tl::expected<std::string, std::string> calculate_dir_hash(const std::string& path);

// The marker file's name, or the name of one of its rewrites in progress.
bool is_marker_file_name(const std::string& name);

// The "hash" member of a directory's marker: nothing when there is no marker, an error
// when it cannot be read or holds no text "hash".
tl::expected<std::optional<std::string>, std::string> read_marker_hash(const std::string& directory);

// Sets the marker's "hash" to `hash`, keeping its other members (creating it when absent).
tl::expected<void, std::string> write_marker_hash(const std::string& directory, const std::string& hash);

}  // namespace pipeline_job::task::sync_folder
