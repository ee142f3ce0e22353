/*
 * Gives a folder a lasting identity and records what its files hold. A directory's hash is a
 * random UUID kept in its marker, not a digest of its contents, while a file's hash is the SHA-256
 * of its bytes. A path that is a directory has its list of file hashes rebuilt; any other path is
 * hashed as one file and noted in its parent's marker. The functions that change a marker read the
 * whole object, alter their part and write it back, so the identity and unrelated members survive.
 */
#include <filesystem>
#include <map>

#include <fmt/format.h>

#include "conf/config.hpp"
#include "marker.hpp"
#include "pipeline_job/task/sync_folder/profile.hpp"
#include "seaorm_db/protocol/knowledge_documents.hpp"
#include "tracing/tracing.hpp"
#include "utils/file_digest.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"

namespace pipeline_job::task::sync_folder {
namespace {

constexpr const char* kTarget = "pipeline_job::task::sync_folder";
namespace fs = std::filesystem;

}  // namespace

tl::expected<std::string, std::string> calculate_file_hash(const std::string& path) {
  TRACE_DEBUG(kTarget, "Calculating file hash for: {}", path);
  auto hash = utils::file_digest::of_file(path, utils::file_digest::Kind::sha256);
  if (!hash) return hash;
  TRACE_DEBUG(kTarget, "File hash calculated: {}", *hash);
  return hash;
}

namespace {

// A file's content hash, recorded under its name in its directory's marker (which gives
// the directory its identity when it has none yet).
tl::expected<std::string, std::string> file_route(const std::string& path) {
  // Hashing comes first, so a file that cannot be hashed leaves the marker untouched.
  auto hash = calculate_file_hash(path);
  if (!hash) return hash;
  TRACE_DEBUG(kTarget, "Calculated file hash: {}", *hash);
  const fs::path file = path;
  const fs::path parent = file.parent_path();
  // A bare name such as "a.txt" has an empty parent path, and a root path equals its own parent.
  // Neither names a directory to hold a marker, so the hash is returned unrecorded.
  if (parent.empty() || file == parent) return hash;
  auto existing = marker::read(parent.string());
  // A marker that exists but cannot be read ends the call. Treating it as absent would give the
  // directory a new UUID and lose its link to the identity it had.
  if (!existing) return tl::unexpected(existing.error());
  nlohmann::json object =
      *existing ? std::move(**existing)
                : nlohmann::json::object({{"files", nlohmann::json::object()}, {"hash", utils::uuid::v4()}});
  const std::string name = file.filename().string();
  if (name.empty() || utils::utf8::find_invalid(name)) return tl::unexpected(std::string("Invalid file name"));
  if (!object.contains("files")) {
    object["files"] = nullptr;
  } else if (object["files"].is_object()) {
    // Indexing an array, text or number by name would throw, so the entry is set only when "files"
    // is an object.
    object["files"][name] = *hash;
  }
  if (auto written = marker::write_if_changed(parent.string(), object); !written) {
    return tl::unexpected(written.error());
  }
  return hash;
}

}  // namespace

// Matches the marker and the temporary files of its rewrite. With a marker named "m", both "m" and
// "m.tmp-Ab12Cd" match, so a temporary file left by a crash is recognised too.
bool is_marker_file_name(const std::string& name) {
  const std::string marker_name = conf::config()->dunmarsh_file;
  return name == marker_name || name.starts_with(marker::temp_prefix(marker_name));
}

// Looks at the directory's own regular files and does not descend. Editing a file changes its
// entry under "files" but not the returned hash, which stays the UUID from the marker.
tl::expected<std::string, std::string> calculate_dir_hash(const std::string& path) {
  TRACE_DEBUG(kTarget, "Calculating hash for: {}", path);
  std::error_code ec;
  if (!fs::is_directory(path, ec)) return file_route(path);
  nlohmann::json files = nlohmann::json::object();
  fs::directory_iterator it(path, ec);
  if (ec) return tl::unexpected(fmt::format("{}: {}", path, ec.message()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return tl::unexpected(fmt::format("{}: {}", path, ec.message()));
    const auto& entry = it->path();
    std::error_code type_ec;
    if (!fs::is_regular_file(entry, type_ec)) continue;
    // The support check gets a lossy copy of the path, so unsupported files with invalid names are
    // skipped here and do not fail the directory.
    if (!seaorm_db::protocol::knowledge_documents::is_supported_file(utils::utf8::lossy(entry.string()))) continue;
    const std::string name = entry.filename().string();
    // One supported file with an invalid name fails the whole call before the marker is touched.
    // The marker writer would otherwise replace the bad bytes and record a name that matches no
    // file.
    if (name.empty() || utils::utf8::find_invalid(name)) return tl::unexpected(std::string("Invalid file name"));
    auto hash = calculate_file_hash(entry.string());
    if (!hash) return tl::unexpected(hash.error());
    files[name] = *hash;
  }
  auto existing = marker::read(path);
  if (!existing) return tl::unexpected(existing.error());
  nlohmann::json object;
  if (*existing) {
    object = std::move(**existing);
  } else {
    object = nlohmann::json::object({{"hash", utils::uuid::v4()}});
    TRACE_DEBUG(kTarget, "Generated new directory hash: {}", object["hash"].get<std::string>());
  }
  // The list is replaced as a whole, so entries of files that are gone disappear, unlike in
  // file_route, which sets one name.
  object["files"] = std::move(files);
  if (auto written = marker::write_if_changed(path, object); !written) return tl::unexpected(written.error());
  // The text is there in both cases: marker::read refuses an object without it, and a new object
  // was just given one.
  std::string hash = object["hash"].get<std::string>();
  // Moving the object out left the optional engaged, so it still tells whether a marker was found.
  if (*existing) TRACE_DEBUG(kTarget, "Using existing directory hash: {}", hash);
  return hash;
}

// Keeps three outcomes apart: an error for a marker that cannot be used, an empty optional for no
// marker, and the hash otherwise.
tl::expected<std::optional<std::string>, std::string> read_marker_hash(const std::string& directory) {
  auto object = marker::read(directory);
  if (!object) return tl::unexpected(object.error());
  if (!*object) return std::optional<std::string>();
  return std::optional<std::string>((**object)["hash"].get<std::string>());
}

// Changes the identity and keeps the recorded files. Without a marker, one is made with an empty
// "files" object.
tl::expected<void, std::string> write_marker_hash(const std::string& directory, const std::string& hash) {
  auto object = marker::read(directory);
  if (!object) return tl::unexpected(object.error());
  nlohmann::json out = *object ? std::move(**object) : nlohmann::json::object({{"files", nlohmann::json::object()}});
  out["hash"] = hash;
  return marker::write_if_changed(directory, out);
}

}  // namespace pipeline_job::task::sync_folder
