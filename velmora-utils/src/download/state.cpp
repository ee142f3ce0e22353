#include "velmora_utils/download/state.hpp"

#include <fmt/format.h>

#include "tracing/tracing.hpp"
#include "utils/strict_json_members.hpp"
#include "velmora_utils/path.hpp"

namespace fs = std::filesystem;

namespace velmora_utils::download::state {
namespace {

constexpr const char* kTarget = "velmora_utils::download::state";
namespace sj = ::utils::strict_json;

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

tl::expected<ModelMode, std::string> ModelMode::read(const sj::Value& value) {
  if (const auto* name = value.as_string()) {
    if (*name == "Online") return online();
    return tl::unexpected(fmt::format("unknown variant `{}`, expected `Online` or `Local`", *name));
  }
  if (!value.as_object()) return tl::unexpected(sj::invalid_type(value, "enum ModelMode"));
  auto members = *sj::Members::of(value, "ModelMode");
  if (auto known = members.deny_unknown({"Local"}); !known) return tl::unexpected(known.error());
  auto local = members.required("Local");
  if (!local) return tl::unexpected(local.error());
  auto quality = sj::read_string(**local);
  if (!quality) return tl::unexpected("Local: " + quality.error());
  auto known = model::quality_from_str(*quality);
  if (!known)
    return tl::unexpected(fmt::format("Local: unknown variant `{}`, expected one of `high`, `medium`, `low`", *quality));
  return local_with(*known);
}

tl::expected<ModelMode, std::string> ModelMode::from_json(const nlohmann::json& value) {
  auto parsed = sj::parse(value.dump());
  if (!parsed) return tl::unexpected(parsed.error());
  return read(*parsed);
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

tl::expected<ModelState, std::string> ModelState::read(const sj::Value& value) {
  auto members = sj::Members::of(value, "ModelState");
  if (!members) return tl::unexpected(members.error());
  auto files = members->array("install_list");
  if (!files) return tl::unexpected(files.error());
  ModelState out;
  for (std::size_t i = 0; i < (*files)->size(); ++i) {
    auto file = ModelFile::read((**files)[i]);
    if (!file) return tl::unexpected(fmt::format("install_list[{}]: {}", i, file.error()));
    out.install_list.push_back(std::move(*file));
  }
  auto selected = members->required("selected_model");
  if (!selected) return tl::unexpected(selected.error());
  auto mode = ModelMode::read(**selected);
  if (!mode) return tl::unexpected("selected_model: " + mode.error());
  out.selected_model = *mode;
  return out;
}

tl::expected<ModelState, std::string> ModelState::from_json(const nlohmann::json& value) {
  auto parsed = sj::parse(value.dump());
  if (!parsed) return tl::unexpected(parsed.error());
  return read(*parsed);
}

std::string ModelState::debug_text() const {
  return fmt::format("ModelState {{ install_list: {}, selected_model: {} }}", list_debug(install_list),
                     selected_model.debug_text());
}

ModelState ModelState::load(const Host& host) {
  ModelState state;
  if (host.read_state) {
    if (auto stored = host.read_state()) {
      auto read = from_json(*stored);
      if (read) state = std::move(*read);
      else TRACE_WARN(kTarget, "stored model state ignored: {}", read.error());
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
