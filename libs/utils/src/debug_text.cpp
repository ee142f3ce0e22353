/*
 * Renders a JSON value as text labelled with its type, calling itself for array items and object
 * members; strings and keys go through the tracing library's quoting.
 */
#include "utils/debug_text.hpp"

#include <fmt/format.h>

#include "tracing/debug_text.hpp"

namespace utils::debug_text {

std::string quote(std::string_view text) { return tracing::debug_quote(text); }

// For example, [1,true,null] becomes Array [Number(1), Bool(true), Null].
std::string json_value(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "Null";
    case nlohmann::json::value_t::boolean: return fmt::format("Bool({})", value.get<bool>());
    case nlohmann::json::value_t::string: return "String(" + quote(value.get_ref<const std::string&>()) + ")";
    case nlohmann::json::value_t::array: {
      std::string out = "Array [";
      for (std::size_t i = 0; i < value.size(); ++i) out += (i ? ", " : "") + json_value(value[i]);
      return out + "]";
    }
    case nlohmann::json::value_t::object: {
      std::string out = "Object {";
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        out += (first ? "" : ", ") + quote(key) + ": " + json_value(item);
        first = false;
      }
      return out + "}";
    }
    // Signed, unsigned and floating-point numbers all land here, and dump() keeps their JSON
    // spelling: 1.0 gives Number(1.0).
    default: return "Number(" + value.dump() + ")";
  }
}

}  // namespace utils::debug_text
