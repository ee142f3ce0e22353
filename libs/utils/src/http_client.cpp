#include "utils/http.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>

#include "utils/mask_secrets.hpp"

namespace utils::http {
namespace {

using Clock = std::chrono::steady_clock;

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// One easy handle per thread, reset before each call, so connections are reused
// between calls of the same thread without any locking.
struct ThreadHandle {
  CURL* handle = curl_easy_init();
  ~ThreadHandle() {
    if (handle) curl_easy_cleanup(handle);
  }
};

CURL* thread_handle() {
  thread_local ThreadHandle holder;
  if (holder.handle) curl_easy_reset(holder.handle);
  return holder.handle;
}

// A fetch limited to public addresses runs on a handle of its own: the address check
// runs where a socket is opened, so the fetch (and each of its redirect hops) must never
// ride on a connection the thread's handle opened earlier, say to a loopback service.
struct HandleDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using OwnHandle = std::unique_ptr<CURL, HandleDeleter>;

// What one transfer needs while curl runs it.
struct Transfer {
  CURL* curl = nullptr;
  const ChunkCallback* on_chunk = nullptr;
  const HeadCallback* on_head = nullptr;
  std::string* buffer = nullptr;
  std::optional<std::size_t> max_body;
  std::stop_token stop;
  std::chrono::milliseconds idle_timeout{};
  Clock::time_point last_data = Clock::now();

  ResponseHead head;
  bool head_delivered = false;
  std::optional<Error> stopped;  // why a callback stopped the transfer

  bool deliver_head() {
    if (head_delivered) return true;
    head_delivered = true;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &head.status);
    char* url = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) head.effective_url = url;
    if (on_head && *on_head && !(*on_head)(head)) {
      stopped = Error{ErrorKind::Aborted, "stopped by the response handler"};
      return false;
    }
    return true;
  }
};

size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new response begins (redirects, 100-continue): keep only the last one's headers.
    t->head.headers.clear();
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    t->head.headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  }
  return size * count;
}

size_t on_body_data(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  t->last_data = Clock::now();
  if (!t->deliver_head()) return 0;
  std::string_view chunk(data, n);
  if (t->buffer) {
    if (t->max_body && t->buffer->size() + n > *t->max_body) {
      t->stopped = Error{ErrorKind::BodyTooLarge, fmt::format("response body larger than {} bytes", *t->max_body)};
      return 0;
    }
    t->buffer->append(chunk);
  } else if (t->on_chunk && *t->on_chunk) {
    const bool go_on = (*t->on_chunk)(chunk);
    // Time the handler spent (a slow reader holding the stream back) is not idleness.
    t->last_data = Clock::now();
    if (!go_on) {
      t->stopped = Error{ErrorKind::Aborted, "stopped by the body handler"};
      return 0;
    }
  }
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->stop.stop_requested()) {
    t->stopped = Error{ErrorKind::Cancelled, "cancelled"};
    return 1;
  }
  if (t->idle_timeout.count() > 0 && Clock::now() - t->last_data > t->idle_timeout) {
    t->stopped = Error{ErrorKind::Timeout, fmt::format("no data received for {} ms", t->idle_timeout.count())};
    return 1;
  }
  return 0;
}

ErrorKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return ErrorKind::Timeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT: return ErrorKind::Connect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR: return ErrorKind::Tls;
    case CURLE_TOO_MANY_REDIRECTS: return ErrorKind::TooManyRedirects;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_READ_ERROR:
    case CURLE_FILE_COULDNT_READ_FILE: return ErrorKind::InvalidRequest;
    default: return ErrorKind::Transfer;
  }
}

// Addresses a fetch on behalf of a caller must not reach when only public ones are allowed.
bool non_public(const sockaddr* address) {
  auto v4_non_public = [](std::uint32_t a) {
    const std::uint8_t b0 = a >> 24, b1 = (a >> 16) & 0xFF;
    return b0 == 0 || b0 == 10 || b0 == 127 || (b0 == 169 && b1 == 254) || (b0 == 172 && (b1 & 0xF0) == 16) ||
           (b0 == 192 && b1 == 168) || a == 0xFFFFFFFFu;
  };
  if (address->sa_family == AF_INET)
    return v4_non_public(ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr));
  if (address->sa_family != AF_INET6) return true;
  const auto& a6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
  if (IN6_IS_ADDR_V4MAPPED(&a6) || IN6_IS_ADDR_V4COMPAT(&a6)) {
    std::uint32_t v4 = 0;
    std::memcpy(&v4, a6.s6_addr + 12, 4);
    return v4_non_public(ntohl(v4));
  }
  return IN6_IS_ADDR_UNSPECIFIED(&a6) || IN6_IS_ADDR_LOOPBACK(&a6) || IN6_IS_ADDR_LINKLOCAL(&a6) ||
         (a6.s6_addr[0] & 0xFE) == 0xFC;
}

curl_socket_t open_public_socket(void*, curlsocktype purpose, curl_sockaddr* address) {
  if (purpose == CURLSOCKTYPE_IPCXN && non_public(&address->addr)) return CURL_SOCKET_BAD;
  return ::socket(address->family, address->socktype, address->protocol);
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MimeDeleter {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};

Error describe(const Request& request, Error error) {
  error.message = mask_secrets(fmt::format("{} {}: {}", request.method, request.url, error.message));
  return error;
}

// Runs one transfer; the body goes to `buffer` when given, else to `on_chunk`.
tl::expected<ResponseHead, Error> perform(const Request& request, std::string* buffer, const ChunkCallback* on_chunk,
                                          const HeadCallback* on_head) {
  if (request.stop.stop_requested()) return tl::unexpected(describe(request, {ErrorKind::Cancelled, "cancelled"}));
  OwnHandle own(request.public_addresses_only ? curl_easy_init() : nullptr);
  CURL* curl = request.public_addresses_only ? own.get() : thread_handle();
  if (!curl) return tl::unexpected(describe(request, {ErrorKind::Transfer, "cannot create a transfer handle"}));

  Transfer t;
  t.curl = curl;
  t.buffer = buffer;
  t.on_chunk = on_chunk;
  t.on_head = on_head;
  t.max_body = request.max_body_bytes;
  t.stop = request.stop;
  t.idle_timeout = request.idle_timeout.value_or(kDefaultIdleTimeout);

  const bool streamed = buffer == nullptr;
  const auto whole = request.timeout.value_or(streamed ? std::chrono::milliseconds{0} : kDefaultRequestTimeout);
  const auto connect = request.connect_timeout.value_or(kDefaultConnectTimeout);

  char error_text[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, request.public_addresses_only ? open_public_socket : nullptr);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(whole.count()));
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header_line);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body_data);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  bool has_agent = false;
  auto add_header = [&](const std::string& line) { headers.reset(curl_slist_append(headers.release(), line.c_str())); };
  for (const auto& [name, value] : request.headers) {
    has_agent = has_agent || iequals(name, "User-Agent");
    add_header(value.empty() ? name + ";" : name + ": " + value);
  }
  add_header("Expect:");  // no 100-continue round trip before large bodies
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  if (!has_agent) curl_easy_setopt(curl, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());

  std::unique_ptr<curl_mime, MimeDeleter> mime;
  if (!request.form.empty()) {
    mime.reset(curl_mime_init(curl));
    for (const auto& part : request.form) {
      curl_mimepart* p = curl_mime_addpart(mime.get());
      curl_mime_name(p, part.name.c_str());
      if (!part.file_path.empty()) {
        if (curl_mime_filedata(p, part.file_path.c_str()) != CURLE_OK) {
          return tl::unexpected(
              describe(request, {ErrorKind::InvalidRequest, "cannot read form file " + part.file_path}));
        }
      } else {
        curl_mime_data(p, part.data.data(), part.data.size());
      }
      if (part.file_name) curl_mime_filename(p, part.file_name->c_str());
      if (part.content_type) curl_mime_type(p, part.content_type->c_str());
    }
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime.get());
    if (request.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else {
    if (request.method == "POST" || !request.body.empty()) {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    }
    if (request.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  t.last_data = Clock::now();
  const CURLcode code = curl_easy_perform(curl);
  // The handle outlives this call: drop pointers to what dies with it.
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_MIMEPOST, nullptr);

  if (code != CURLE_OK) {
    if (t.stopped) return tl::unexpected(describe(request, std::move(*t.stopped)));
    std::string detail = error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(code));
    return tl::unexpected(describe(request, {kind_of(code), std::move(detail)}));
  }
  if (!t.deliver_head()) return tl::unexpected(describe(request, std::move(*t.stopped)));
  return std::move(t.head);
}

}  // namespace

std::optional<std::string_view> ResponseHead::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

std::string_view to_string(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::InvalidRequest: return "invalid request";
    case ErrorKind::Connect: return "connection failed";
    case ErrorKind::Tls: return "TLS failure";
    case ErrorKind::Timeout: return "timed out";
    case ErrorKind::TooManyRedirects: return "too many redirects";
    case ErrorKind::BodyTooLarge: return "body too large";
    case ErrorKind::Cancelled: return "cancelled";
    case ErrorKind::Aborted: return "aborted";
    case ErrorKind::Transfer: return "transfer failed";
  }
  return "transfer failed";
}

bool may_pass(const Error& error) {
  switch (error.kind) {
    case ErrorKind::Connect:
    case ErrorKind::Timeout:
    case ErrorKind::Transfer: return true;
    default: return false;
  }
}

bool may_pass(long status) {
  // A server that does not implement the call (501) will not until it is set up otherwise.
  constexpr long kNotImplemented = 501;
  return status == 408 || status == 429 || (status >= 500 && status <= 599 && status != kNotImplemented);
}

Client::Client() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

tl::expected<Response, Error> Client::send(const Request& request) const {
  Response response;
  auto head = perform(request, &response.body, nullptr, nullptr);
  if (!head) return tl::unexpected(std::move(head.error()));
  static_cast<ResponseHead&>(response) = std::move(*head);
  return response;
}

tl::expected<ResponseHead, Error> Client::stream(const Request& request, const ChunkCallback& on_chunk,
                                                 const HeadCallback& on_head) const {
  return perform(request, nullptr, &on_chunk, &on_head);
}

tl::expected<Response, Error> Client::get(std::string url) const {
  Request request;
  request.url = std::move(url);
  return send(request);
}

const Client& async_client() {
  static const Client client;
  return client;
}

}  // namespace utils::http
