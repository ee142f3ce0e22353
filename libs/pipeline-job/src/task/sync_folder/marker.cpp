#include "marker.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "conf/config.hpp"
#include "utils/strict_json_members.hpp"
#include "utils/utf8.hpp"

namespace pipeline_job::task::sync_folder::marker {
namespace {

namespace fs = std::filesystem;

tl::expected<std::optional<std::string>, std::string> read_text(const std::string& file) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(file, ec))) return std::optional<std::string>();
  std::ifstream in(file, std::ios::binary);
  if (!in) return tl::unexpected(fmt::format("cannot open {}: {}", file, std::strerror(errno)));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return tl::unexpected(fmt::format("cannot read {}", file));
  return std::optional<std::string>(text.str());
}

}  // namespace

std::string path_in(const std::string& directory) {
  return (fs::path(directory) / conf::config()->dunmarsh_file).string();
}

tl::expected<std::optional<nlohmann::json>, std::string> read(const std::string& directory) {
  const std::string file = path_in(directory);
  auto text = read_text(file);
  if (!text) return tl::unexpected(text.error());
  if (!*text) return std::optional<nlohmann::json>();
  if (utils::utf8::find_invalid(**text)) return tl::unexpected(file + ": stream did not contain valid UTF-8");
  namespace sj = utils::strict_json;
  auto value = sj::parse(**text);
  if (!value) return tl::unexpected(file + ": not JSON: " + value.error());
  auto marker = sj::Members::of(*value, "Marker");
  if (!marker) return tl::unexpected(file + ": " + marker.error());
  if (auto hash = marker->get("hash", sj::read_string); !hash) return tl::unexpected(file + ": " + hash.error());
  return std::optional<nlohmann::json>(value->to_json());
}

tl::expected<void, std::string> write_if_changed(const std::string& directory, const nlohmann::json& object) {
  const std::string file = path_in(directory);
  const std::string text = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto old = read_text(file);
  if (old && *old && **old == text) return {};
  // A marker read moments ago may have been replaced by a link meanwhile: never write through one.
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(file, ec))) return tl::unexpected(file + ": marker is a link");
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return tl::unexpected(fmt::format("cannot write {}: {}", file, std::strerror(errno)));
  out << text;
  out.close();
  if (!out) return tl::unexpected(fmt::format("cannot write {}", file));
  return {};
}

}  // namespace pipeline_job::task::sync_folder::marker
