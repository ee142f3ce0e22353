#pragma once
// A web page's text, fetched for a caller: http and https only (redirects included),
// 10 s to connect and 120 s in all, the body capped, and unless allowed, no loopback,
// private, link-local, unique-local or unspecified address (checked where each socket
// is opened; the fetch never rides on a connection opened before it). The body is
// decoded by the Encoding Standard: a byte-order mark, else the Content-Type's charset,
// else UTF-8; malformed bytes become U+FFFD.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace utils::web_page {

struct FetchPolicy {
  std::size_t max_body_bytes = 0;
  bool allow_private_addresses = false;
};

// A fetched page: its body as text, and whether that text is HTML (by the Content-Type,
// or by its opening markup when the server names no type).
struct Page {
  std::string text;
  bool is_html = false;
};

// The page, or "send request error" (no answer, a refused address, a non-2xx status) or
// "parse response text error" (the body could not be read whole).
tl::expected<Page, std::string> fetch_text(const std::string& url, const FetchPolicy& policy);

// The charset parameter of a Content-Type value; none when the value holds a byte
// outside visible ASCII and tab, or names no charset.
std::optional<std::string> charset_of(std::string_view content_type);

// The body as text: BOM (EF BB BF, FF FE, FE FF, dropped) before the label.
std::string decode_body(std::string_view body, std::string_view label);

}  // namespace utils::web_page
