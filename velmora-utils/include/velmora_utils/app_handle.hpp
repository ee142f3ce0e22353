#pragma once
// What the utilities need of the shell's application handle: the application
// identifier and the platform folder resolver (which may be unable to answer).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace velmora_utils {

struct AppHandle {
  std::string identifier;
  std::function<std::optional<std::filesystem::path>()> resolve_data_dir;
  std::function<std::optional<std::filesystem::path>()> resolve_log_dir;
  std::function<std::optional<std::filesystem::path>()> resolve_state_dir;
  std::function<std::optional<std::filesystem::path>()> home_dir;

  // Linux folders: $XDG_DATA_HOME/<id> (else ~/.local/share/<id>) for data and
  // $XDG_STATE_HOME/<id>/logs (else ~/.local/state/<id>/logs) for logs, and
  // $XDG_STATE_HOME/<id> for the records of a running copy.
  static AppHandle for_identifier(std::string identifier);
};

}  // namespace velmora_utils
