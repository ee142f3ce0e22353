#pragma once
// HTTP details shared by the component's two outside clients.
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace lexavo::detail {

// "404 Not Found": the code, a space and the standard reason phrase.
std::string http_status_text(long status);

// A path taken from a service's reply as URL path segments, each percent-encoded;
// empty, "." and ".." segments are refused.
tl::expected<std::string, std::string> encode_path_segments(std::string_view path);

}  // namespace lexavo::detail
