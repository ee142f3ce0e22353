#pragma once
// The commands the page invokes, registered by name with the shell's registry.
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "velmora_lib/shell/commands.hpp"

namespace velmora_lib::command {

// `export_logs`: packs the log folder into one zip file and answers its path.
boost::asio::awaitable<shell::CommandResult> export_logs(shell::App app, nlohmann::json args);

// Registers every command of the page: the bridge, data, model and utility commands.
void register_commands(shell::CommandRegistry& registry);

}  // namespace velmora_lib::command
