#pragma once
// JSON strings written straight into a buffer, byte for byte as nlohmann's compact dump
// writes them, for large request bodies that would otherwise copy every text into a JSON
// value and then walk it again.
#include <string>
#include <string_view>

namespace utils::json_text {

// Appends `text` as a JSON string. Returns false, appending nothing, when `text` is not
// valid UTF-8 (which nlohmann's dump refuses).
bool append_string(std::string& out, std::string_view text);

}  // namespace utils::json_text
