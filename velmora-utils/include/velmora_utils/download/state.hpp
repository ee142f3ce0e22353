#pragma once
// The model state the shell keeps and persists in its store "velmora.json" under the key
// "model": the installed model files and the selected mode (online, or local with a
// quality); and the download of a quality's files with progress events.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "velmora_utils/download/host.hpp"
#include "velmora_utils/download/model.hpp"

namespace velmora_utils::download::state {

using model::ModelFile;
using model::ModelList;
using model::Quality;

inline constexpr const char* kStoreName = "velmora.json";
inline constexpr const char* kStoreKey = "model";

struct ModelMode {
  std::optional<Quality> local;  // none = Online

  static ModelMode online() { return {}; }
  static ModelMode local_with(Quality q) { return {q}; }
  bool is_online() const { return !local.has_value(); }
  bool operator==(const ModelMode&) const = default;

  nlohmann::ordered_json to_json() const;  // "Online" or {"Local": "high"}
  // Either form and nothing else: {"Local": ...} takes no other member.
  static tl::expected<ModelMode, std::string> read(const ::utils::strict_json::Value& value);
  static tl::expected<ModelMode, std::string> from_json(const nlohmann::json& value);
  std::string debug_text() const;  // Online, Local(High)
};

struct ModelState {
  std::vector<ModelFile> install_list;
  ModelMode selected_model = ModelMode::online();

  nlohmann::ordered_json to_json() const;
  // Both members required; others are ignored, so a state another version stored still
  // reads. Errors name the member: "install_list[0]: missing field `size`".
  static tl::expected<ModelState, std::string> read(const ::utils::strict_json::Value& value);
  static tl::expected<ModelState, std::string> from_json(const nlohmann::json& value);
  std::string debug_text() const;

  // The stored selection (store only looked up, never created) and the install list
  // rebuilt from the model folder: files whose name, size and digest match a catalogue
  // row. Never fails.
  static ModelState load(const Host& host);
  tl::expected<void, error::ModelError> save(const Host& host) const;

  // Fetches the missing files of `quality` (progress on the page's channel `channel`).
  // When every file of the quality is then present, the install list becomes the
  // quality's catalogue rows, the selection Local(quality), and the state is saved.
  // Answers whether every file of the quality is present.
  boost::asio::awaitable<bool> download(Host host, Quality quality, std::string channel);
};

// Fetches the missing files of `quality` at once, each written to "<name>.part",
// checked against the catalogue's size and digest and only then renamed into place.
// True when at least one file arrived; the error is a model folder that cannot be made.
boost::asio::awaitable<tl::expected<bool, std::string>> download_list(Host host, ModelList list, Quality quality,
                                                                      std::string channel);

}  // namespace velmora_utils::download::state
