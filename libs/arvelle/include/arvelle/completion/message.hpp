#pragma once
// Chat messages as the agents build them, their JSON form (the record of a model call)
// and their size in tokens.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "arvelle/one_or_many.hpp"

namespace arvelle::completion {

struct Text {
  std::string text;
};

struct UserMessage {
  OneOrMany<Text> content;
};
struct AssistantMessage {
  std::optional<std::string> id;
  OneOrMany<Text> content;
};
struct SystemMessage {
  Text content;
};

struct Message {
  std::variant<UserMessage, AssistantMessage, SystemMessage> value;

  static Message user(std::string text) { return {UserMessage{OneOrMany<Text>::one(Text{std::move(text)})}}; }
  static Message assistant(std::string text) {
    return {AssistantMessage{std::nullopt, OneOrMany<Text>::one(Text{std::move(text)})}};
  }
  static Message system(std::string text) { return {SystemMessage{Text{std::move(text)}}}; }

  // {"role":"user","content":[{"text":..}]}, {"role":"assistant","id":..,"content":[..]},
  // {"role":"system","content":{"text":..}}.
  nlohmann::json to_json() const;
  // The message as the chat-completions request carries it: one part as a plain string.
  nlohmann::ordered_json to_request_message() const;
  // Tokens of all its text parts.
  std::uint64_t token_size() const;
};

}  // namespace arvelle::completion
