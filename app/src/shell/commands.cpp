#include "velmora_lib/shell/commands.hpp"

#include <exception>

#include "tracing/tracing.hpp"

namespace velmora_lib::shell {

namespace {
constexpr const char* kTarget = "velmora_lib::shell::commands";
}

void CommandRegistry::add(const std::string& name, Command command) {
  std::lock_guard lock(mutex_);
  commands_[name] = std::move(command);
}

boost::asio::awaitable<CommandResult> CommandRegistry::invoke(App app, std::string name, nlohmann::json args) const {
  Command command;
  {
    std::lock_guard lock(mutex_);
    auto it = commands_.find(name);
    if (it != commands_.end()) command = it->second;
  }
  if (!command) {
    TRACE_DEBUG(kTarget, "unknown command {} invoked", name);
    co_return tl::unexpected("unknown command " + name);
  }
  // Arguments are not logged: they may carry keys or user content.
  TRACE_DEBUG(kTarget, "command {} invoked", name);
  CommandResult result = tl::unexpected(std::string("command failed"));
  try {
    result = co_await command(std::move(app), std::move(args));
  } catch (const std::exception& e) {
    result = tl::unexpected(std::string(e.what()));
  }
  TRACE_DEBUG(kTarget, "command {} answered {}", name, result ? "ok" : "an error");
  co_return result;
}

}  // namespace velmora_lib::shell
