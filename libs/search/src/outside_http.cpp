/*
 * Fetches one page by streaming it under a size cap, and turns statuses and bodies into text fit
 * for errors and logs. In get(), the head callback fills the status and headers, the chunk
 * callback gathers the body, and the stream's outcome decides between Answer and Failure.
 */
#include "outside_http.hpp"

#include <boost/beast/http/status.hpp>

#include "utils/utf8.hpp"
#include "utils/web_page.hpp"

namespace search::outside {

std::string Answer::text() const {
  auto label = utils::web_page::charset_of(content_type);
  return utils::web_page::decode_body(body, label.value_or("utf-8"));
}

tl::expected<Answer, Failure> get(utils::http::Request request) {
  request.method = "GET";
  // Streamed calls have no whole-request limit of their own.
  if (!request.timeout) request.timeout = utils::http::kDefaultRequestTimeout;
  Answer answer;
  bool head = false;
  bool too_large = false;
  auto on_head = [&](const utils::http::ResponseHead& h) {
    head = true;
    answer.status = h.status;
    answer.content_type = std::string(h.header("Content-Type").value_or(""));
    answer.retry_after = std::string(h.header("Retry-After").value_or(""));
    return true;
  };
  auto on_chunk = [&](std::string_view chunk) {
    // Checked before appending, so the body never grows past the cap; one of exactly kMaxBodyBytes
    // still passes. Returning false ends the stream, and the flag tells this stop from a network
    // failure.
    if (answer.body.size() + chunk.size() > kMaxBodyBytes) {
      too_large = true;
      return false;
    }
    answer.body.append(chunk);
    return true;
  };
  auto done = utils::http::async_client().stream(request, on_chunk, on_head);
  // A finished stream is an Answer whatever its status, so a 404 arrives here too and callers must
  // check success().
  if (done) return answer;
  Failure failure{head, answer.status, done.error().message, done.error().kind == utils::http::ErrorKind::Timeout};
  if (too_large) failure.message = "response body exceeds " + std::to_string(kMaxBodyBytes) + " bytes";
  return tl::unexpected(std::move(failure));
}

std::string quote_body(std::string_view body) {
  // A text has no more characters than bytes, so a body this short needs no cut.
  if (body.size() <= kQuotedChars) return std::string(body);
  // A UTF-8 character takes at most 4 bytes, so 2000 * 4 = 8000 bytes are enough for 2000
  // characters, and a huge body is not decoded whole. The cut may split the last character, which
  // the lossy pass repairs before prefix() counts.
  auto valid = utils::utf8::lossy(body.substr(0, kQuotedChars * 4));
  return std::string(utils::utf8::prefix(valid, kQuotedChars));
}

bool valid_header_value(std::string_view value) {
  // The bytes are read as unsigned, so those from 0x80 up pass instead of comparing as negative
  // and below 0x20.
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

std::string status_text(long status) {
  namespace http = boost::beast::http;
  // Beast names an unlisted code "<unknown-status>"; such a code is given as its bare number.
  auto reason = http::obsolete_reason(static_cast<http::status>(status));
  return std::to_string(status) + (reason.empty() || reason == "<unknown-status>" ? "" : " " + std::string(reason));
}

Fault fault_of(long status) { return status == 429 || status == 503 ? Fault::Away : Fault::Garbage; }

std::string away_text(long status) {
  return status == 429 ? ". The service is busy or down for now: try again later" : std::string();
}

}  // namespace search::outside
