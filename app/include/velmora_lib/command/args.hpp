#pragma once
// Reading a command's arguments from its JSON payload. A missing or malformed key fails
// the call with a text naming the argument and the command, before the command does
// any work.
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace velmora_lib::command {

// "invalid args `<key>` for command `<command>`: <reason>"
std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason);

// The value under `key`, in place; a missing key (or a payload that is not an object) is an error.
tl::expected<const nlohmann::json*, std::string> required_arg(const nlohmann::json& args, std::string_view command,
                                                       std::string_view key);

// Reads `key` with `reader`, turning the reader's error into the argument error.
template <class T>
tl::expected<T, std::string> read_arg(
    const nlohmann::json& args, std::string_view command, std::string_view key,
    const std::function<tl::expected<T, std::string>(const nlohmann::json&)>& reader) {
  auto value = required_arg(args, command, key);
  if (!value) return tl::unexpected(value.error());
  auto read = reader(**value);
  if (!read) return tl::unexpected(invalid_args(command, key, read.error()));
  return read;
}

// A channel argument: the name of the page's channel the command sends its messages to.
tl::expected<std::string, std::string> read_channel_arg(const nlohmann::json& args, std::string_view command,
                                                        std::string_view key);

}  // namespace velmora_lib::command
