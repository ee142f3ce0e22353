/*
 * Fetches a web page and returns its body as decoded text with a flag for HTML. The Content-Type
 * header supplies the charset label and the media type; a byte order mark in the body overrides
 * the label, and the opening of the text decides about HTML when no media type is given. Callers
 * get one of two fixed error texts, while the details go to the log with secrets masked.
 */
#include "utils/web_page.hpp"

#include <algorithm>
#include <cctype>

#include "tracing/tracing.hpp"
#include "utils/charset.hpp"
#include "utils/http.hpp"
#include "utils/mask_secrets.hpp"

namespace utils::web_page {

std::optional<std::string> charset_of(std::string_view content_type) {
  // One byte outside tab and printable ASCII discards the whole header value, so fetch_text then
  // falls back to UTF-8.
  for (unsigned char c : content_type)
    if (!(c == '\t' || (c >= 32 && c <= 126))) return std::nullopt;
  std::size_t at = content_type.find(';');
  while (at != std::string_view::npos) {
    std::string_view param = content_type.substr(at + 1);
    const auto next = param.find(';');
    if (next != std::string_view::npos) param = param.substr(0, next);
    while (!param.empty() && (param.front() == ' ' || param.front() == '\t')) param.remove_prefix(1);
    const auto eq = param.find('=');
    if (eq != std::string_view::npos) {
      std::string name(param.substr(0, eq));
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      if (name == "charset") {
        std::string_view value = param.substr(eq + 1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        // The size test keeps a lone quote from counting as both the opening and the closing one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        // An empty charset is passed over, so a later charset parameter can still supply the
        // label.
        if (!value.empty()) return std::string(value);
      }
    }
    // next is relative to the text after the semicolon at `at`, hence the added at + 1. In
    // "text/html; a=b; charset=utf-8", at is 9 and next is 4, which gives 14, the second
    // semicolon.
    at = next == std::string_view::npos ? std::string_view::npos : at + 1 + next;
  }
  return std::nullopt;
}

std::string decode_body(std::string_view body, std::string_view label) {
  // The mark is cut off before decoding, so it does not reach the text, and the label is ignored.
  if (body.starts_with("\xEF\xBB\xBF")) return charset::decode_with_label(body.substr(3), "utf-8");
  if (body.starts_with("\xFF\xFE")) return charset::decode_with_label(body.substr(2), "utf-16le");
  if (body.starts_with("\xFE\xFF")) return charset::decode_with_label(body.substr(2), "utf-16be");
  return charset::decode_with_label(body, label);
}

namespace {

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The type and subtype of a Content-Type value, in lower case and without parameters.
std::string media_type_of(std::string_view content_type) {
  content_type = content_type.substr(0, content_type.find(';'));
  while (!content_type.empty() && (content_type.front() == ' ' || content_type.front() == '\t'))
    content_type.remove_prefix(1);
  while (!content_type.empty() && (content_type.back() == ' ' || content_type.back() == '\t'))
    content_type.remove_suffix(1);
  return lower_ascii(content_type);
}

bool opens_as_html(std::string_view text) {
  const auto start = text.find_first_not_of(" \t\r\n\f");
  if (start == std::string_view::npos) return false;
  // 14 characters is the length of "<!doctype html", the longest opening tested; shortening this
  // would make that test fail for every page.
  const std::string head = lower_ascii(text.substr(start, 14));
  return head.starts_with("<!doctype html") || head.starts_with("<html") || head.starts_with("<head") ||
         head.starts_with("<body");
}

}  // namespace

tl::expected<Page, std::string> fetch_text(const std::string& url, const FetchPolicy& policy) {
  // A page's address may carry a password or an API key: the log shows them masked.
  const std::string shown = mask_secrets(url);
  TRACE_INFO("utils::web_page", "get {} content", shown);
  http::Request request;
  request.url = url;
  request.connect_timeout = http::kDefaultConnectTimeout;
  request.timeout = http::kDefaultRequestTimeout;
  // Zero leaves the request's own default limit in place.
  if (policy.max_body_bytes > 0) request.max_body_bytes = policy.max_body_bytes;
  request.public_addresses_only = !policy.allow_private_addresses;
  auto response = http::async_client().send(request);
  if (!response) {
    TRACE_WARN("utils::web_page", "fetching {} failed: {}", shown, mask_secrets(response.error().message));
    // An answer that was too large or broke off in transfer is reported as a text error, other
    // failures as a send error.
    if (response.error().kind == http::ErrorKind::BodyTooLarge || response.error().kind == http::ErrorKind::Transfer)
      return tl::unexpected(std::string("parse response text error"));
    return tl::unexpected(std::string("send request error"));
  }
  if (!response->success()) {
    TRACE_WARN("utils::web_page", "fetching {} answered {}", shown, response->status);
    return tl::unexpected(std::string("send request error"));
  }
  std::optional<std::string> label;
  std::string media_type;
  if (auto type = response->header("Content-Type")) {
    label = charset_of(*type);
    media_type = media_type_of(*type);
  }
  Page page{decode_body(response->body, label.value_or("utf-8")), false};
  // The test sees decoded text, so a byte order mark or UTF-16 does not hide the opening tag. A
  // stated type wins: text/plain is not HTML even if the body starts with "<html".
  page.is_html = media_type.empty() ? opens_as_html(page.text)
                                    : media_type == "text/html" || media_type == "application/xhtml+xml";
  return page;
}

}  // namespace utils::web_page
