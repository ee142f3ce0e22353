#pragma once
// The secret under which API keys are kept as keyed digests.
#include <string>

#include <tl/expected.hpp>

#include "velmora_utils/app_handle.hpp"

namespace velmora_lib {

// The setting API_KEY_SECRET when present; else "<app data>/api_key_secret", created on
// first use with 32 random bytes (hex) and mode 0600.
tl::expected<std::string, std::string> api_key_secret(const velmora_utils::AppHandle& app);

}  // namespace velmora_lib
