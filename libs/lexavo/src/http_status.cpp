/*
 * Formats status codes for messages and makes paths received from a service fit to be placed in a
 * URL.
 */
#include "http_status.hpp"

#include <fmt/format.h>
#include <boost/beast/http/status.hpp>

namespace lexavo::detail {

std::string http_status_text(long status) {
  auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  return fmt::format("{} {}", status, std::string_view(reason.data(), reason.size()));
}

tl::expected<std::string, std::string> encode_path_segments(std::string_view path) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    auto slash = path.find('/', start);
    auto segment = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // A leading, trailing or doubled slash yields an empty segment, so "/a", "a/" and "a//b" are
    // refused, as is an empty path.
    if (segment.empty() || segment == "." || segment == "..")
      return tl::make_unexpected(fmt::format("refused path from the service: \"{}\"", path));
    if (!out.empty()) out += '/';
    // Bytes are taken as unsigned so that those above 127 are valid for isalnum and print as two
    // hex digits; "a b" becomes "a%20b".
    for (unsigned char c : segment) {
      if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
        out += static_cast<char>(c);
      } else {
        out += fmt::format("%{:02X}", c);
      }
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

}  // namespace lexavo::detail
