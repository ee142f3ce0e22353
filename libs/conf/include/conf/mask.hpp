#pragma once
// Hiding secrets that travel inside URLs before they reach a log line or an error text.
#include <string>
#include <string_view>

namespace conf {

// "scheme://user:secret@host/..." -> "scheme://user:***@host/..."; values of api_key=,
// key=, token= and password= query parameters become "***". Other text is unchanged.
std::string mask_url(std::string_view url);

}  // namespace conf
