#include "velmora_lib/command/args.hpp"

#include <fmt/format.h>

namespace velmora_lib::command {

std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

tl::expected<const nlohmann::json*, std::string> required_arg(const nlohmann::json& args, std::string_view command,
                                                       std::string_view key) {
  if (!args.is_object() || !args.contains(key))
    return tl::unexpected(invalid_args(command, key, fmt::format("command {} missing required key {}", command, key)));
  return &args.at(key);
}

tl::expected<std::string, std::string> read_channel_arg(const nlohmann::json& args, std::string_view command,
                                                        std::string_view key) {
  return read_arg<std::string>(args, command, key,
                               [](const nlohmann::json& v) -> tl::expected<std::string, std::string> {
                                 if (!v.is_string() || v.get<std::string>().empty())
                                   return tl::unexpected(std::string("expected the name of a channel"));
                                 return v.get<std::string>();
                               });
}

}  // namespace velmora_lib::command
