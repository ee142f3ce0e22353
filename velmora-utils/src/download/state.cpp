#include "velmora_utils/download/state.hpp"

#include <fmt/format.h>

#include "tracing/tracing.hpp"
#include "velmora_utils/path.hpp"

namespace fs = std::filesystem;

namespace velmora_utils::download::state {
namespace {

constexpr const char* kTarget = "velmora_utils::download::state";

std::string list_debug(const std::vector<ModelFile>& files) {
  std::string out = "[";
  for (const auto& f : files) {
    if (out.size() > 1) out += ", ";
    out += f.debug_text();
  }
  return out + "]";
}

// The regular "*.gguf" files of the model folder and of its immediate subfolders.
std::vector<fs::path> scan_model_files(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::recursive_directory_iterator it(
      dir, fs::directory_options::follow_directory_symlink | fs::directory_options::skip_permission_denied, ec);
  if (ec) return out;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it.depth() >= 1) it.disable_recursion_pending();
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    const std::string name = it->path().filename().string();
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".gguf") == 0) out.push_back(it->path());
  }
  return out;
}

}  // namespace

nlohmann::ordered_json ModelMode::to_json() const {
  if (!local) return "Online";
  return nlohmann::ordered_json{{"Local", model::json_name(*local)}};
}

tl::expected<ModelMode, std::string> ModelMode::from_json(const nlohmann::json& value) {
  if (value.is_string() && value.get<std::string>() == "Online") return online();
  if (value.is_object() && value.size() == 1 && value.contains("Local") && value.at("Local").is_string()) {
    auto q = model::quality_from_str(value.at("Local").get<std::string>());
    if (!q)
      return tl::unexpected(fmt::format("unknown variant `{}`, expected one of `high`, `medium`, `low`",
                                        value.at("Local").get<std::string>()));
    return local_with(*q);
  }
  return tl::unexpected(std::string("unknown variant, expected `Online` or {\"Local\": quality}"));
}

std::string ModelMode::debug_text() const {
  return local ? fmt::format("Local({})", model::debug_name(*local)) : "Online";
}

nlohmann::ordered_json ModelState::to_json() const {
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const auto& f : install_list) files.push_back(f.to_json());
  nlohmann::ordered_json out;
  out["install_list"] = std::move(files);
  out["selected_model"] = selected_model.to_json();
  return out;
}

tl::expected<ModelState, std::string> ModelState::from_json(const nlohmann::json& value) {
  if (!value.is_object()) return tl::unexpected(std::string("invalid type, expected struct ModelState"));
  for (const char* key : {"install_list", "selected_model"})
    if (!value.contains(key)) return tl::unexpected(fmt::format("missing field `{}`", key));
  if (!value.at("install_list").is_array()) return tl::unexpected(std::string("invalid type at field `install_list`"));
  ModelState out;
  for (const auto& item : value.at("install_list")) {
    auto file = ModelFile::from_json(item);
    if (!file) return tl::unexpected(file.error());
    out.install_list.push_back(std::move(*file));
  }
  auto mode = ModelMode::from_json(value.at("selected_model"));
  if (!mode) return tl::unexpected(mode.error());
  out.selected_model = *mode;
  return out;
}

std::string ModelState::debug_text() const {
  return fmt::format("ModelState {{ install_list: {}, selected_model: {} }}", list_debug(install_list),
                     selected_model.debug_text());
}

ModelState ModelState::load(const Host& host) {
  ModelState state;
  if (host.read_state) {
    if (auto stored = host.read_state()) {
      if (auto read = from_json(*stored)) state = std::move(*read);
    }
  }
  state.install_list.clear();
  const fs::path dir = velmora_utils::path::model_dir(host.folders);
  std::error_code ec;
  if (fs::exists(dir, ec)) {
    std::vector<ModelFile> found;
    for (const auto& file : scan_model_files(dir))
      if (auto record = ModelFile::try_from(file)) found.push_back(std::move(*record));
    TRACE_INFO(kTarget, "found installed model list {}", list_debug(found));
    // A file counts as installed when it is a catalogue row under the row's own file
    // name, with the row's size and digest; the row is what the list keeps.
    const auto catalogue = ModelList::for_host(host).all();
    for (const auto& record : found) {
      for (const auto& row : catalogue) {
        if (row.md5sum == record.md5sum && row.file_name() == record.url_suffix && row.size == record.size) {
          state.install_list.push_back(row);
          break;
        }
      }
    }
    TRACE_INFO(kTarget, "filtered installed model list {}", list_debug(state.install_list));
  }
  TRACE_INFO(kTarget, "load model config {}", state.debug_text());
  return state;
}

tl::expected<void, error::ModelError> ModelState::save(const Host& host) const {
  using Kind = error::ModelError::Kind;
  if (!host.write_state) return tl::unexpected(error::ModelError{Kind::ConfigLoadFailed, "no model state store"});
  if (auto saved = host.write_state(to_json()); !saved)
    return tl::unexpected(error::ModelError{Kind::ConfigLoadFailed, saved.error()});
  return {};
}

boost::asio::awaitable<bool> ModelState::download(Host host, Quality quality, std::string channel) {
  const ModelList list = ModelList::for_host(host);
  auto fetched = co_await download_list(host, list, quality, channel);
  if (!fetched) co_return false;
  const fs::path dir = velmora_utils::path::model_dir(host.folders);
  const auto rows = list.model_list_by_quality(quality);
  for (const auto& row : rows) {
    std::error_code ec;
    if (!fs::exists(dir / row.file_name(), ec)) co_return false;
  }
  install_list = rows;
  selected_model = ModelMode::local_with(quality);
  if (auto saved = save(host); !saved)
    TRACE_ERROR(kTarget, "download models state save failed, {}", saved.error().display());
  co_return true;
}

}  // namespace velmora_utils::download::state
