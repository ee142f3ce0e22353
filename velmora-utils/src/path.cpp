#include "velmora_utils/path.hpp"

#include <stdexcept>

#include "tracing/tracing.hpp"

namespace fs = std::filesystem;

namespace velmora_utils::path {
namespace {

std::optional<fs::path> ask(const std::function<std::optional<fs::path>()>& resolver) {
  return resolver ? resolver() : std::nullopt;
}

}  // namespace

fs::path app_data_dir(const AppHandle& app, const std::vector<std::string>& components) {
  return app_data_dir_inner(app, components);
}

fs::path app_data_dir_inner(const AppHandle& app, const std::vector<std::string>& components) {
  fs::path dir;
  if (auto resolved = ask(app.resolve_data_dir)) {
    dir = *resolved;
  } else {
    auto home = ask(app.home_dir);
    // Without a home folder no per-user folder can be formed: nothing can start.
    if (!home) throw std::runtime_error("cannot determine the home folder");
    dir = *home / ".tolvane" / app.identifier;
  }
  for (const auto& component : components) dir /= component;
  return dir;
}

fs::path model_dir(const AppHandle& app) { return app_data_dir_inner(app, {"models"}); }

fs::path app_log_dir(const AppHandle& app) { return app_log_dir_inner(app); }

fs::path app_log_dir_inner(const AppHandle& app) {
  fs::path dir;
  if (auto resolved = ask(app.resolve_log_dir)) dir = *resolved;
  else dir = app_data_dir_inner(app) / "logs";
  std::error_code ec;
  if (!fs::exists(dir, ec)) {
    TRACE_INFO("velmora_utils::path", "init app log dir {}", dir.string());
    fs::create_directories(dir, ec);  // a failure shows up at whoever writes there
  }
  // The logs are the user's own: nobody else may list or read them.
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  return dir;
}

void make_private(const fs::path& dir) {
  std::error_code ec;
  const auto tighten = [](const fs::path& p, fs::file_status st) {
    if (fs::is_symlink(st) || (st.permissions() & (fs::perms::group_all | fs::perms::others_all)) == fs::perms::none)
      return;
    std::error_code ignored;
    fs::permissions(p, fs::perms::group_all | fs::perms::others_all, fs::perm_options::remove,
                    ignored);
  };
  tighten(dir, fs::symlink_status(dir, ec));
  for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    tighten(it->path(), it->symlink_status(ec));
  if (ec) TRACE_WARN("velmora_utils::path", "cannot make everything below {} private: {}", dir.string(), ec.message());
}

fs::path app_run_dir(const AppHandle& app) {
  if (auto state = ask(app.resolve_state_dir)) return *state / "run";
  return app_data_dir_inner(app, {"run"});
}

fs::path tmp_dir_inner(const AppHandle&) {
  std::error_code ec;
  auto dir = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : dir;
}

}  // namespace velmora_utils::path
