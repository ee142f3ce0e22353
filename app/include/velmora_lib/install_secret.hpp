#pragma once
// Secrets of one installation: a setting's value when it is set, else a random value
// made on first use and kept in the private data folder, readable by its owner only.
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "velmora_utils/app_handle.hpp"

namespace velmora_lib {

// The environment variable `setting` when set and not empty; else "<app data>/<file>",
// created exclusively with 32 random bytes (hex) and mode 0600, and read back later.
tl::expected<std::string, std::string> install_secret(const velmora_utils::AppHandle& app, const char* setting,
                                                      std::string_view file);

}  // namespace velmora_lib
