#pragma once
// One GET to an outside search service: bounded in time and size, with the failure
// placed before or after the answer's head, and the body decoded by its charset.
// Blocking: callers hand it to the blocking pool.
#include <cstddef>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "search/error.hpp"
#include "utils/http.hpp"

namespace search::outside {

inline constexpr std::size_t kMaxBodyBytes = 16 * 1024 * 1024;
// Error texts and log lines quote at most this many characters of a body.
inline constexpr std::size_t kQuotedChars = 2000;

struct Answer {
  long status = 0;
  std::string content_type;
  std::string retry_after;  // the Retry-After header, empty when there is none
  std::string body;         // bytes as received
  bool success() const { return status >= 200 && status < 300; }
  // The body decoded by a byte-order mark, else the Content-Type's charset, else UTF-8;
  // malformed bytes become U+FFFD.
  std::string text() const;
};

struct Failure {
  bool head_received = false;  // false: no answer at all; true: the body broke off
  long status = 0;             // when head_received
  std::string message;         // the HTTP client's text, secrets masked
  bool timed_out = false;      // the service did not answer within the call's time-out
};

tl::expected<Answer, Failure> get(utils::http::Request request);

// Whose a failed answer of `status` is, when no setting is to blame: a service busy or
// down for now (429, 503) is away, any other is its own failure (garbage to its caller).
Fault fault_of(long status);
// What a failed answer adds to its text when the service takes no more calls for now (429).
std::string away_text(long status);

// The body as an error text or log line may quote it.
std::string quote_body(std::string_view body);
// Whether a text may be sent as a header value: no control byte but tab.
bool valid_header_value(std::string_view value);
// "404 Not Found": the code and its standard reason phrase.
std::string status_text(long status);

}  // namespace search::outside
