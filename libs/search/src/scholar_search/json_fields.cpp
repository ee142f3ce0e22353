#include "json_fields.hpp"

#include <limits>

#include <fmt/format.h>

#include "utils/debug_text.hpp"

namespace search::scholar_search::json_fields {

std::string describe(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case nlohmann::json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float: return fmt::format("floating point `{}`", v.get<double>());
    case nlohmann::json::value_t::string: return "string " + utils::debug_text::quote(v.get_ref<const std::string&>());
    case nlohmann::json::value_t::array: return "sequence";
    default: return "map";
  }
}

std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

Read<std::optional<std::string>> text(const nlohmann::json& object, std::string_view key) {
  const auto* v = member(object, key);
  if (v == nullptr) return std::nullopt;
  if (!v->is_string()) return tl::unexpected(invalid_type(*v, "a string"));
  return v->get<std::string>();
}

Read<std::optional<std::int32_t>> i32(const nlohmann::json& object, std::string_view key) {
  const auto* v = member(object, key);
  if (v == nullptr) return std::nullopt;
  if (v->is_number_integer()) {
    const bool fits = v->is_number_unsigned() ? v->get<std::uint64_t>() <=
                                                    static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())
                                              : v->get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
                                                    v->get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max();
    if (!fits) return tl::unexpected("invalid value: " + describe(*v) + ", expected i32");
    return static_cast<std::int32_t>(v->get<std::int64_t>());
  }
  return tl::unexpected(invalid_type(*v, "i32"));
}

Read<const nlohmann::json*> record(const nlohmann::json& object, std::string_view key, std::string_view name) {
  const auto* v = member(object, key);
  if (v == nullptr) return nullptr;
  if (!v->is_object()) return tl::unexpected(invalid_type(*v, "struct " + std::string(name)));
  return v;
}

Read<const nlohmann::json*> list(const nlohmann::json& object, std::string_view key) {
  const auto* v = member(object, key);
  if (v == nullptr) return nullptr;
  if (!v->is_array()) return tl::unexpected(invalid_type(*v, "a sequence"));
  return v;
}

}  // namespace search::scholar_search::json_fields
