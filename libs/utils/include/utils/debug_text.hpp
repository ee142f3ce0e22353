#pragma once
// Log forms of records: quoted, escaped texts and JSON values written as
// their variant names (String("x"), Number(1), Object {...}).

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace utils::debug_text {

std::string quote(std::string_view text);
std::string json_value(const nlohmann::json& value);

}  // namespace utils::debug_text
