#pragma once
// The `health` command: GET /api/health through the in-process router, answered as
// {"status": <HTTP status>, "body": <reply text>}.
#include "velmora_lib/command/commands.hpp"  // register_commands
#include "velmora_lib/shell/commands.hpp"

namespace velmora_lib::command {

boost::asio::awaitable<shell::CommandResult> health(shell::App app, nlohmann::json args);

}  // namespace velmora_lib::command
