#include "velmora_lib/shell/bridge.hpp"

#include "utils/strict_json.hpp"
#include "velmora_lib/shell/commands.hpp"

namespace velmora_lib::shell::bridge {

boost::asio::awaitable<nlohmann::json> handle(App app, std::string message) {
  auto read = utils::strict_json::parse_json(message);
  if (!read) co_return nlohmann::json{{"ok", false}, {"error", "malformed invocation: " + read.error()}};
  auto& parsed = *read;
  if (!parsed.is_object() || !parsed.contains("cmd") || !parsed["cmd"].is_string())
    co_return nlohmann::json{{"ok", false}, {"error", "malformed invocation"}};
  nlohmann::json args = parsed.value("args", nlohmann::json::object());
  auto result = co_await app.commands().invoke(app, parsed["cmd"].get<std::string>(), std::move(args));
  if (!result) co_return nlohmann::json{{"ok", false}, {"error", result.error()}};
  co_return nlohmann::json{{"ok", true}, {"value", std::move(*result)}};
}

nlohmann::json channel_message(const std::string& channel, const nlohmann::json& payload) {
  return nlohmann::json{{"channel", channel}, {"payload", payload}};
}

}  // namespace velmora_lib::shell::bridge
