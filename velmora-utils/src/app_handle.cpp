/*
 * Works out where an application's data, logs and state live, from the XDG variables or defaults
 * below the home folder. The handle stores closures that read the environment when called, not
 * when it is built, so a later change of HOME shows. They answer none when no base folder can be
 * found.
 */
#include "velmora_utils/app_handle.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace velmora_utils {
namespace {

std::optional<std::filesystem::path> home() {
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') return std::filesystem::path(h);
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return std::nullopt;
}

// An XDG base folder: the variable when it holds an absolute path, else the default below home.
std::optional<std::filesystem::path> xdg(const char* variable, const char* fallback_below_home) {
  // With HOME=/home/u, a relative XDG_DATA_HOME=data is passed over like an unset one and gives
  // /home/u/.local/share.
  if (const char* v = std::getenv(variable); v != nullptr && v[0] == '/') return std::filesystem::path(v);
  auto h = home();
  if (!h) return std::nullopt;
  return *h / fallback_below_home;
}

}  // namespace

AppHandle AppHandle::for_identifier(std::string identifier) {
  AppHandle app;
  app.identifier = identifier;
  app.resolve_data_dir = [identifier]() -> std::optional<std::filesystem::path> {
    auto base = xdg("XDG_DATA_HOME", ".local/share");
    if (!base) return std::nullopt;
    return *base / identifier;
  };
  app.resolve_log_dir = [identifier]() -> std::optional<std::filesystem::path> {
    auto base = xdg("XDG_STATE_HOME", ".local/state");
    if (!base) return std::nullopt;
    // Logs sit inside the folder that resolve_state_dir names, so removing that folder removes
    // them too.
    return *base / identifier / "logs";
  };
  app.resolve_state_dir = [identifier]() -> std::optional<std::filesystem::path> {
    auto base = xdg("XDG_STATE_HOME", ".local/state");
    if (!base) return std::nullopt;
    return *base / identifier;
  };
  app.home_dir = home;
  return app;
}

}  // namespace velmora_utils
