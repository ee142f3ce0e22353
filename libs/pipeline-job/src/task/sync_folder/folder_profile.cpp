// The folder profile: one breadth-first pass that reads each marker and hashes each
// supported file once.
#include <deque>
#include <filesystem>
#include <set>

#include <fmt/format.h>

#include "conf/config.hpp"
#include "debug_text.hpp"
#include "marker.hpp"
#include "pipeline_job/task/sync_folder/profile.hpp"
#include "seaorm_db/protocol/knowledge_documents.hpp"
#include "tracing/tracing.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"

namespace pipeline_job::task::sync_folder {
namespace {

constexpr const char* kTarget = "pipeline_job::task::sync_folder";
namespace fs = std::filesystem;

struct PendingDir {
  fs::path path;
  std::string hash;
  nlohmann::json marker;
};

std::string text_of(const fs::path& p) { return utils::utf8::lossy(p.string()); }

std::string name_of(const fs::path& p) {
  const fs::path name = p.filename();
  return name.empty() ? text_of(p) : utils::utf8::lossy(name.string());
}

bool inside(const std::string& root, const std::string& canonical) {
  return canonical == root || (canonical.size() > root.size() && canonical.compare(0, root.size(), root) == 0 &&
                               canonical[root.size()] == '/');
}

class FolderScan {
 public:
  FolderScan(Profile& profile, std::string root_canonical) : profile_(profile), root_(std::move(root_canonical)) {}

  // The directory's marker object with the hash it gets in this build.
  tl::expected<PendingDir, std::string> claim(const fs::path& dir) {
    auto existing = marker::read(dir.string());
    if (!existing) return tl::unexpected(existing.error());
    nlohmann::json object = *existing ? std::move(**existing) : nlohmann::json::object();
    std::string hash = *existing ? object["hash"].get<std::string>() : utils::uuid::v4();
    if (!*existing) TRACE_DEBUG(kTarget, "Generated new directory hash: {}", hash);
    // A directory copied with its marker must not share its original's identity.
    if (claimed_.count(hash)) {
      hash = utils::uuid::v4();
      TRACE_INFO(kTarget, "Directory {} carries a hash already seen in this folder, new hash {}", text_of(dir), hash);
    }
    claimed_.insert(hash);
    TRACE_DEBUG(kTarget, "Calculated hash for directory {}: {}", text_of(dir), hash);
    object["hash"] = hash;
    profile_.details[hash] = FileProfile{name_of(dir), text_of(dir), true, hash, {}, {}, {}};
    return PendingDir{dir, hash, std::move(object)};
  }

  tl::expected<void, std::string> run(PendingDir root) {
    TRACE_INFO(kTarget, "Starting second pass: building complete profile");
    visited_.insert(root_);
    std::deque<PendingDir> queue;
    queue.push_back(std::move(root));
    while (!queue.empty()) {
      PendingDir dir = std::move(queue.front());
      queue.pop_front();
      auto listed = visit(dir, queue);
      if (!listed) return listed;
    }
    TRACE_DEBUG(kTarget, "Built folder profile with {} entries", profile_.details.size());
    return {};
  }

 private:
  tl::expected<void, std::string> visit(PendingDir& dir, std::deque<PendingDir>& queue) {
    TRACE_DEBUG(kTarget, "Processing path: {}", text_of(dir.path));
    TRACE_DEBUG(kTarget, "Processing directory: {}", text_of(dir.path));
    TRACE_DEBUG(kTarget, "Directory hash: {}", dir.hash);
    const auto cfg = conf::config();
    std::vector<std::string> children;
    nlohmann::json files = nlohmann::json::object();
    std::error_code ec;
    fs::directory_iterator it(dir.path, ec);
    if (ec) return tl::unexpected(fmt::format("{}: {}", text_of(dir.path), ec.message()));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return tl::unexpected(fmt::format("{}: {}", text_of(dir.path), ec.message()));
      const fs::path entry = it->path();
      const std::string raw_name = entry.filename().string();
      if (is_marker_file_name(raw_name) || raw_name == cfg->sync_lock_file) {
        TRACE_DEBUG(kTarget, "Skipping .dunmarsh or .sync.lock file");
        continue;
      }
      const std::string text = text_of(entry);
      std::error_code st_ec;
      const fs::file_status own = fs::symlink_status(entry, st_ec);
      if (st_ec || !fs::exists(own)) {
        TRACE_ERROR(kTarget, "Path does not exist: {}", text);
        continue;
      }
      fs::file_status real = own;
      if (fs::is_symlink(own)) {
        real = fs::status(entry, st_ec);
        const fs::path target = fs::canonical(entry, st_ec);
        if (st_ec) {
          TRACE_ERROR(kTarget, "Path does not exist: {}", text);
          continue;
        }
        if (!inside(root_, target.string())) {
          TRACE_WARN(kTarget, "Skipping link leading out of the synced folder: {}", text);
          continue;
        }
      }
      if (fs::is_directory(real)) {
        if (utils::utf8::find_invalid(raw_name)) {
          TRACE_WARN(kTarget, "Skipping directory whose name is not UTF-8: {}", text);
          continue;
        }
        const std::string real_path = fs::canonical(entry, st_ec).string();
        if (st_ec) {
          TRACE_ERROR(kTarget, "Path does not exist: {}", text);
          continue;
        }
        if (!visited_.insert(real_path).second) {
          TRACE_DEBUG(kTarget, "Directory already visited: {}", text);
          continue;
        }
        auto child = claim(entry);
        if (!child) return tl::unexpected(child.error());
        TRACE_DEBUG(kTarget, "Adding child directory hash: {}", child->hash);
        children.push_back(child->hash);
        TRACE_DEBUG(kTarget, "Adding subdirectory to queue: {}", text);
        queue.push_back(std::move(*child));
      } else if (fs::is_regular_file(real)) {
        if (!seaorm_db::protocol::knowledge_documents::is_supported_file(text)) {
          TRACE_DEBUG(kTarget, "Skipping unsupported file: {}", text);
          continue;
        }
        if (raw_name.empty() || utils::utf8::find_invalid(raw_name))
          return tl::unexpected(std::string("Invalid file name"));
        auto hash = calculate_file_hash(entry.string());
        if (!hash) {
          std::error_code gone;
          if (!fs::exists(entry, gone)) {
            TRACE_ERROR(kTarget, "Path does not exist: {}", text);
            continue;
          }
          return tl::unexpected(hash.error());
        }
        TRACE_DEBUG(kTarget, "Processing file: {} with hash: {}", raw_name, *hash);
        files[raw_name] = *hash;
        const std::string key = file_key(*hash, dir.hash);
        TRACE_DEBUG(kTarget, "Adding child file hash: {}", key);
        children.push_back(key);
        profile_.details[key] = FileProfile{raw_name, text, false, *hash, {}, {}, {}};
      } else {
        TRACE_DEBUG(kTarget, "Skipping unsupported file: {}", text);
      }
    }
    dir.marker["files"] = std::move(files);
    if (auto written = marker::write_if_changed(dir.path.string(), dir.marker); !written) {
      return tl::unexpected(written.error());
    }
    TRACE_DEBUG(kTarget, "Storing hierarchy for directory {} with {} children", dir.hash, children.size());
    profile_.hierarchy[dir.hash] = std::move(children);
    return {};
  }

  Profile& profile_;
  std::string root_;
  std::set<std::string> visited_;
  std::set<std::string> claimed_;
};

}  // namespace

tl::expected<Profile, std::string> Profile::build_from_folder(std::optional<std::int64_t> user_id,
                                                              std::optional<std::int64_t> team_id,
                                                              const std::string& folder_path) {
  TRACE_INFO(kTarget, "Building Profile from folder: {}", folder_path);
  Profile profile;
  profile.user_id = user_id;
  profile.team_id = team_id;
  profile.folder_path = folder_path;
  std::error_code ec;
  const fs::path root = folder_path;
  const fs::path canonical = fs::canonical(root, ec);
  if (ec || !fs::is_directory(canonical, ec)) {
    TRACE_ERROR(kTarget, "Path does not exist: {}", folder_path);
    return tl::unexpected("Path does not exist: " + folder_path);
  }
  TRACE_INFO(kTarget, "Building folder profile for: {}", folder_path);
  // One walk gives each directory its hash as it is reached and lists it.
  TRACE_INFO(kTarget, "Starting first pass: calculating directory hashes");
  FolderScan scan(profile, canonical.string());
  auto top = scan.claim(root);
  if (!top) return tl::unexpected(top.error());
  TRACE_DEBUG(kTarget, "Root hash calculated: {}", top->hash);
  profile.root_hash = top->hash;
  auto built = scan.run(std::move(*top));
  TRACE_INFO(kTarget, "Profile built with {} details and {} hierarchy entries", profile.details.size(),
             profile.hierarchy.size());
  TRACE_INFO(kTarget, "Local profile details content: {}", details_debug_text(profile.details));
  if (!built) return tl::unexpected(built.error());
  return profile;
}

}  // namespace pipeline_job::task::sync_folder
