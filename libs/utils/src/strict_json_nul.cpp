#include "utils/strict_json.hpp"

namespace utils::strict_json {
namespace {

bool holds_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

std::string member_path(const std::string& path, const std::string& key) {
  return path.empty() ? key : path + "." + key;
}

std::optional<std::string> find_nul(const Value& value, const std::string& path) {
  if (const auto* text = value.as_string()) return holds_nul(*text) ? std::optional(path) : std::nullopt;
  if (const auto* items = value.as_array()) {
    for (std::size_t i = 0; i < items->size(); ++i)
      if (auto at = find_nul((*items)[i], path + "[" + std::to_string(i) + "]")) return at;
    return std::nullopt;
  }
  if (const auto* members = value.as_object())
    for (const auto& [key, member] : *members) {
      if (holds_nul(key)) return member_path(path, "<key>");
      if (auto at = find_nul(member, member_path(path, key))) return at;
    }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> nul_character_at(const Value& value) { return find_nul(value, ""); }

}  // namespace utils::strict_json
