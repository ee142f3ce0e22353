#pragma once
// What the model catalogue, the model state and the download need of the program that
// runs them. The shell fills it from its application handle; tests fill it by hand.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "velmora_utils/app_handle.hpp"
#include "velmora_utils/download/model.hpp"

namespace velmora_utils::download {

struct Host {
  // The model folder is "models" under these folders' data folder.
  AppHandle folders;
  // A catalogue the program registered in place of the shipped one (tests, a mirror).
  std::function<std::optional<model::ModelList>()> registered_catalogue;
  // The persisted model state: `read_state` only looks it up (never creates the store),
  // `write_state` saves it.
  std::function<std::optional<nlohmann::json>()> read_state;
  std::function<tl::expected<void, std::string>(nlohmann::ordered_json)> write_state;
  // The progress sink: one message for the page channel `channel`.
  std::function<void(const std::string& channel, const nlohmann::json& message)> emit;
  // Time-outs of the file requests; unset keeps the HTTP client's defaults.
  std::optional<std::chrono::milliseconds> connect_timeout;
  std::optional<std::chrono::milliseconds> idle_timeout;
};

}  // namespace velmora_utils::download
