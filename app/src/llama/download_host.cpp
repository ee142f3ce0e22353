/*
 * Builds the host object through which the downloader reaches the application: its folders, the
 * registered model catalogue, the saved state and the event channel. Each callback holds its own
 * copy of app, so the host may outlive the reference passed in.
 */
#include "velmora_lib/llama/download_host.hpp"

#include "velmora_lib/llama/store.hpp"
#include "velmora_utils/download/state.hpp"

namespace velmora_lib::llama {

namespace download = velmora_utils::download;

download::Host download_host(const shell::App& app) {
  download::Host host;
  host.folders = app.folders();
  // No registered catalogue is a normal case and gives an empty result.
  host.registered_catalogue = [app]() -> std::optional<download::model::ModelList> {
    if (auto registered = app.try_state<download::model::ModelList>()) return *registered;
    return std::nullopt;
  };
  host.read_state = [app]() -> std::optional<nlohmann::json> {
    auto found = store::get_store(app, download::state::kStoreName);
    if (!found) return std::nullopt;
    return found->get(download::state::kStoreKey);
  };
  host.write_state = [app](nlohmann::ordered_json value) -> tl::expected<void, std::string> {
    // Writing opens the store, while reading above only asks for one and reports no state if there
    // is none.
    auto opened = store::open_store(app, download::state::kStoreName);
    if (!opened) return tl::unexpected(opened.error());
    (*opened)->set(download::state::kStoreKey, std::move(value));
    // set is followed by save in the same call, and a failed save goes back to the caller.
    return (*opened)->save();
  };
  host.emit = [app](const std::string& channel, const nlohmann::json& message) { app.emit(channel, message); };
  return host;
}

}  // namespace velmora_lib::llama
