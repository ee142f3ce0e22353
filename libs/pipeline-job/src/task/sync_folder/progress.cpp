#include "pipeline_job/task/sync_folder/progress.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "conf/config.hpp"
#include "tracing/tracing.hpp"
#include "utils/strict_json.hpp"

namespace pipeline_job::task::sync_folder {
namespace {

constexpr const char* kTarget = "pipeline_job::task::sync_folder";
namespace fs = std::filesystem;
namespace sj = utils::strict_json;

std::optional<std::int64_t> files_seen_in(const std::string& text) {
  auto value = sj::parse(text);
  if (!value) return std::nullopt;
  std::optional<std::int64_t> seen;
  auto read = sj::read_struct(*value, "SyncProgress", {{"files_seen"}},
                              [&](std::size_t, const sj::Value& field) -> sj::Result<void> {
                                auto n = sj::read_i64(field);
                                if (!n) return tl::unexpected(n.error());
                                seen = *n;
                                return {};
                              });
  if (!read) return std::nullopt;
  return seen;
}

}  // namespace

void record_files_seen(const std::string& lock_path, std::int64_t files_seen) {
  std::ofstream out(lock_path, std::ios::trunc);
  out << "{\"files_seen\":" << files_seen << "}";
  out.flush();
  if (!out) TRACE_WARN(kTarget, "Failed to record the sync's progress in {}", lock_path);
}

RunningSync running_sync(const std::string& folder_path) {
  const fs::path lock = fs::path(folder_path) / conf::config()->sync_lock_file;
  std::ifstream in(lock);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return {true, files_seen_in(text.str())};
}

}  // namespace pipeline_job::task::sync_folder
