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

class CommandRegistry {
 public:
  // A later registration under the same name replaces the earlier one.
  void add(const std::string& name, Command command);
  // "unknown command {name}" when nothing is registered under `name`; a command that
  // throws answers its exception's text.
  boost::asio::awaitable<CommandResult> invoke(App app, std::string name, nlohmann::json args) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Command> commands_;
};

}  // namespace velmora_lib::shell
