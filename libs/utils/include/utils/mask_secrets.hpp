#pragma once

#include <string>
#include <string_view>

namespace utils {

// Returns `text` with every URL's userinfo password (or a bare userinfo token) and
// every `api_key=` value replaced by "***", so that URLs may be quoted in logs and
// error texts. Works on URLs embedded anywhere in free text.
std::string mask_secrets(std::string_view text);

}  // namespace utils
