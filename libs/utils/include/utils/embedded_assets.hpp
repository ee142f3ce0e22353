#pragma once
// Files held inside the program image, looked up by name.

#include <optional>
#include <string_view>

namespace utils::assets {

// The bytes of the named asset, or nothing when the program holds no such asset.
// Held: "qwen3_8b_tokenizer.json".
std::optional<std::string_view> find(std::string_view name);

}  // namespace utils::assets
