/*
 * Keeps named commands in two maps, one for JSON arguments and one that also takes raw bytes,
 * behind one mutex. Both invoke functions copy the command out under the lock and let run do the
 * call, the logging and the turning of exceptions into errors, so the lock is not held while a
 * command runs.
 */
#include "velmora_lib/shell/commands.hpp"

#include <exception>

#include "tracing/tracing.hpp"

namespace velmora_lib::shell {

namespace {
constexpr const char* kTarget = "velmora_lib::shell::commands";
}

void CommandRegistry::add(const std::string& name, Command command) {
  std::lock_guard lock(mutex_);
  // A name added again replaces the earlier command.
  commands_[name] = std::move(command);
}

template <class Found, class Call>
boost::asio::awaitable<CommandResult> CommandRegistry::run(const std::string& name, Found command, Call call) {
  if (!command) {
    TRACE_DEBUG(kTarget, "unknown command {} invoked", name);
    co_return tl::unexpected("unknown command " + name);
  }
  // Arguments are not logged: they may carry keys or user content.
  TRACE_DEBUG(kTarget, "command {} invoked", name);
  CommandResult result = tl::unexpected(std::string("command failed"));
  try {
    // The callable stays in this coroutine's frame until its answer is there, so a replacement in
    // the registry cannot destroy it midway.
    result = co_await call(command);
  } catch (const std::exception& e) {
    result = tl::unexpected(std::string(e.what()));
  }
  TRACE_DEBUG(kTarget, "command {} answered {}", name, result ? "ok" : "an error");
  co_return result;
}

boost::asio::awaitable<CommandResult> CommandRegistry::invoke(App app, std::string name, nlohmann::json args) const {
  Command command;
  {
    std::lock_guard lock(mutex_);
    auto it = commands_.find(name);
    if (it != commands_.end()) command = it->second;
  }
  // The references stay valid because this frame, which owns app and args, waits for run to
  // finish.
  co_return co_await run(name, std::move(command), [&app, &args](Command& c) {
    return c(std::move(app), std::move(args));
  });
}

void CommandRegistry::add_bytes(const std::string& name, BytesCommand command) {
  std::lock_guard lock(mutex_);
  bytes_commands_[name] = std::move(command);
}

boost::asio::awaitable<CommandResult> CommandRegistry::invoke_bytes(App app, std::string name, nlohmann::json args,
                                                                    std::string bytes) const {
  BytesCommand command;
  {
    std::lock_guard lock(mutex_);
    auto it = bytes_commands_.find(name);
    if (it != bytes_commands_.end()) command = it->second;
  }
  co_return co_await run(name, std::move(command), [&app, &args, &bytes](BytesCommand& c) {
    return c(std::move(app), std::move(args), std::move(bytes));
  });
}

}  // namespace velmora_lib::shell
