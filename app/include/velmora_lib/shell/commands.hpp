#pragma once
// The commands the page invokes by name through the bridge. A command takes the
// application handle and the JSON arguments and answers a JSON value or an error text.
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "velmora_lib/shell/app.hpp"

namespace velmora_lib::shell {

using CommandResult = tl::expected<nlohmann::json, std::string>;
using Command = std::function<boost::asio::awaitable<CommandResult>(App, nlohmann::json)>;
// A command that also takes bytes the page sent as they are (an upload's form).
using BytesCommand = std::function<boost::asio::awaitable<CommandResult>(App, nlohmann::json, std::string)>;

class CommandRegistry {
 public:
  // A later registration under the same name replaces the earlier one.
  void add(const std::string& name, Command command);
  // "unknown command {name}" when nothing is registered under `name`; a command that
  // throws answers its exception's text.
  boost::asio::awaitable<CommandResult> invoke(App app, std::string name, nlohmann::json args) const;
  // The same for commands that take bytes besides their arguments.
  void add_bytes(const std::string& name, BytesCommand command);
  boost::asio::awaitable<CommandResult> invoke_bytes(App app, std::string name, nlohmann::json args,
                                                     std::string bytes) const;

 private:
  template <class Found, class Call>
  static boost::asio::awaitable<CommandResult> run(const std::string& name, Found command, Call call);

  mutable std::mutex mutex_;
  std::map<std::string, Command> commands_;
  std::map<std::string, BytesCommand> bytes_commands_;
};

}  // namespace velmora_lib::shell
