#pragma once
// The one shared HTTP client for outbound calls (libcurl underneath).
//
// The interface is synchronous: callers on an asynchronous runtime run it on their
// blocking pool. Every call is bounded in time (connect, whole request, and for
// streamed bodies the longest wait without data), failures are values, and every
// error text has URL passwords and api_key values masked.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

namespace utils::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Sent with every request unless the request sets its own User-Agent header.
inline constexpr std::string_view kUserAgent = "curl/7.68.0";

inline constexpr std::chrono::milliseconds kDefaultConnectTimeout{10'000};
inline constexpr std::chrono::milliseconds kDefaultRequestTimeout{120'000};
inline constexpr std::chrono::milliseconds kDefaultIdleTimeout{120'000};

// One part of a multipart/form-data body: either in-memory data or a file read at send time.
struct FormPart {
  std::string name;
  std::string data;                      // used when file_path is empty
  std::string file_path;                 // when set, the part's content is this file
  std::optional<std::string> file_name;  // the filename given to the server
  std::optional<std::string> content_type;
};

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;                                          // ignored when `form` is not empty
  std::vector<FormPart> form;                                // multipart/form-data body
  std::optional<std::chrono::milliseconds> connect_timeout;  // default kDefaultConnectTimeout
  // Whole-request limit. Default kDefaultRequestTimeout for buffered calls, none for
  // streamed calls (those are bounded by idle_timeout instead). Zero means no limit.
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::chrono::milliseconds> idle_timeout;  // default kDefaultIdleTimeout
  bool follow_redirects = true;
  std::optional<std::size_t> max_body_bytes;  // buffered calls: fail when the body grows past it
  // Refuses to connect to loopback, private, link-local, unique-local and unspecified
  // addresses, checked where each socket is opened (redirects and DNS answers included);
  // such a call opens every connection it uses itself.
  bool public_addresses_only = false;
  std::stop_token stop;  // cooperative cancellation, checked while waiting
};

struct ResponseHead {
  long status = 0;
  Headers headers;            // of the final response (after redirects), names as sent
  std::string effective_url;  // the URL that answered, after redirects

  // First header with this name (case-insensitive), if any.
  std::optional<std::string_view> header(std::string_view name) const;
  bool success() const { return status >= 200 && status < 300; }
};

struct Response : ResponseHead {
  std::string body;
};

enum class ErrorKind {
  InvalidRequest,  // bad URL, unreadable form file, unsupported scheme
  Connect,         // name resolution or connection failed
  Tls,             // certificate or handshake failure
  Timeout,         // connect, whole-request or idle time-out
  TooManyRedirects,
  BodyTooLarge,
  Cancelled,  // the stop token was triggered
  Aborted,    // a callback asked to stop
  Transfer,   // any other transfer failure
};

struct Error {
  ErrorKind kind = ErrorKind::Transfer;
  std::string message;  // secrets masked
};

std::string_view to_string(ErrorKind kind);

// Whether a failed call may succeed when made again a little later: the service could
// not be reached, did not answer in time or broke off, or it answered that it is
// overloaded or failing (408, 429 and every 5xx status but 501). A refused or malformed
// request stays refused, and a call the server does not implement stays unimplemented.
bool may_pass(const Error& error);
bool may_pass(long status);

// Receives the body piece by piece as it arrives; returning false stops the transfer
// (the call then fails with ErrorKind::Aborted).
using ChunkCallback = std::function<bool(std::string_view chunk)>;
// Called once with the final response's status and headers, before its first chunk.
using HeadCallback = std::function<bool(const ResponseHead& head)>;

class Client {
 public:
  Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends the request and buffers the whole body. HTTP error statuses are not errors
  // here: the response carries the status and the caller judges it.
  tl::expected<Response, Error> send(const Request& request) const;

  // Sends the request and hands the body to `on_chunk` as it arrives. Returns the
  // final response's head once the body has ended.
  tl::expected<ResponseHead, Error> stream(const Request& request, const ChunkCallback& on_chunk,
                                           const HeadCallback& on_head = {}) const;

  tl::expected<Response, Error> get(std::string url) const;
};

// The media type registered for a file path's extension (letter case ignored), for
// upload parts; "application/octet-stream" when there is none or it is unknown.
std::string media_type_for(std::string_view path);

// The process-wide client, created on first use and never replaced.
const Client& async_client();

}  // namespace utils::http
