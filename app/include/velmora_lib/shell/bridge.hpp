#pragma once
// The bridge between the page and the command registry: one invocation in, one reply out.
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "velmora_lib/shell/app.hpp"

namespace velmora_lib::shell::bridge {

// Runs the command named in {"cmd": ..., "args": ...} and answers
// {"ok": true, "value": ...} or {"ok": false, "error": "..."}; a malformed message
// answers "malformed invocation: <reason>" (placed " at line L column C" where the text
// has a place for it) without running anything.
boost::asio::awaitable<nlohmann::json> handle(App app, std::string message);

// One channel message as the page receives it: {"channel": ..., "payload": ...}.
nlohmann::json channel_message(const std::string& channel, const nlohmann::json& payload);

}  // namespace velmora_lib::shell::bridge
