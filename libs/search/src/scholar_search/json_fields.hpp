#pragma once
// Typed reads of optional members of outside JSON records: a missing or null member is
// absent, a member of another kind is an error naming what was found and expected.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace search::scholar_search::json_fields {

template <class T>
using Read = tl::expected<T, std::string>;

// "string \"x\"", "integer `5`", "floating point `1.5`", "boolean `true`", "null", "sequence", "map".
std::string describe(const nlohmann::json& value);
std::string invalid_type(const nlohmann::json& value, std::string_view expected);

// The member `key` of an object, or null.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key);

Read<std::optional<std::string>> text(const nlohmann::json& object, std::string_view key);
Read<std::optional<std::int32_t>> i32(const nlohmann::json& object, std::string_view key);
// An object member; absent when missing or null, an error when of another kind.
Read<const nlohmann::json*> record(const nlohmann::json& object, std::string_view key, std::string_view name);
Read<const nlohmann::json*> list(const nlohmann::json& object, std::string_view key);

}  // namespace search::scholar_search::json_fields
