/*
 * Turns a Message into JSON in two shapes and measures its text. to_json() writes the fuller
 * shape, which keeps an assistant message's id, while to_request_message() leaves the id out and
 * flattens single-part content. Both, like token_size(), visit the variant held in value, and the
 * last branch serves whatever type the tests before it leave.
 */
#include "arvelle/completion/message.hpp"

#include "utils/str.hpp"

namespace arvelle::completion {
namespace {

nlohmann::json parts_json(const OneOrMany<Text>& parts) {
  nlohmann::json out = nlohmann::json::array();
  parts.for_each([&](const Text& t) { out.push_back({{"text", t.text}}); });
  return out;
}

// One part becomes a plain string, several an array of typed parts: "hi" stays "hi", while "a" and
// "b" give two objects with type and text. Ordered JSON keeps the keys in insertion order.
nlohmann::ordered_json request_content(const OneOrMany<Text>& parts) {
  if (parts.rest.empty()) return parts.first.text;
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  parts.for_each([&](const Text& t) { out.push_back({{"type", "text"}, {"text", t.text}}); });
  return out;
}

std::uint64_t parts_size(const OneOrMany<Text>& parts) {
  std::uint64_t n = 0;
  parts.for_each([&](const Text& t) { n += utils::str::calculate_length(t.text); });
  return n;
}

}  // namespace

nlohmann::json Message::to_json() const {
  return std::visit(
      [](const auto& m) -> nlohmann::json {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, UserMessage>) {
          return {{"role", "user"}, {"content", parts_json(m.content)}};
        } else if constexpr (std::is_same_v<M, AssistantMessage>) {
          // An absent id is written as null, so the key is present either way.
          return {{"role", "assistant"},
                  {"id", m.id ? nlohmann::json(*m.id) : nlohmann::json()},
                  {"content", parts_json(m.content)}};
        } else {
          // System content is a single object here, not an array of parts.
          return {{"role", "system"}, {"content", {{"text", m.content.text}}}};
        }
      },
      value);
}

nlohmann::ordered_json Message::to_request_message() const {
  return std::visit(
      [](const auto& m) -> nlohmann::ordered_json {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, UserMessage>) {
          return {{"role", "user"}, {"content", request_content(m.content)}};
        } else if constexpr (std::is_same_v<M, AssistantMessage>) {
          return {{"role", "assistant"}, {"content", request_content(m.content)}};
        } else {
          return {{"role", "system"}, {"content", m.content.text}};
        }
      },
      value);
}

std::uint64_t Message::token_size() const {
  return std::visit(
      [](const auto& m) -> std::uint64_t {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, SystemMessage>) {
          return utils::str::calculate_length(m.content.text);
        } else {
          return parts_size(m.content);
        }
      },
      value);
}

}  // namespace arvelle::completion
