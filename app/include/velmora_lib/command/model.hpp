#pragma once
// Where the model endpoints point and which local model servers run.
//  - the start-up task applies the stored selection once: online endpoints, or the three
//    local servers of the stored quality;
//  - `select_model` switches: "Online" stops the local servers; {"Local": quality}
//    downloads the quality's missing files (progress on "progressChannel"), starts the
//    servers and points the endpoints at them;
//  - `get_model_state` reports the installed files and the selection.
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "async_sync/async_mutex.hpp"
#include "velmora_lib/llama/manager.hpp"
#include "velmora_lib/shell/commands.hpp"
#include "velmora_utils/download/state.hpp"

namespace velmora_lib::command::model {

// The model state as the shell manages it: one holder at a time.
struct ModelStateCell {
  async_sync::AsyncMutex mutex;
  velmora_utils::download::state::ModelState state;
};

inline constexpr const char* kNotInitialized = "model state is not initialized, please check";

boost::asio::awaitable<shell::CommandResult> get_model_state(shell::App app, nlohmann::json args);
boost::asio::awaitable<shell::CommandResult> select_model(shell::App app, nlohmann::json args);

// The start-up task: loads the state, starts what the stored selection needs, and then
// registers the manager and the state with the application.
boost::asio::awaitable<void> init_ardomodel_task(shell::App app);

// For the shutdown: stops every model server, then saves the model state (errors are
// logged and otherwise ignored).
boost::asio::awaitable<void> stop_models_and_save(shell::App app);

}  // namespace velmora_lib::command::model
