/*
 * Holds the basic HTTP pieces: reading a request's target, building responses, passing streamed
 * bodies through a channel, and percent-decoding. A streamed response carries a channel that a
 * producer fills with `send_chunk` and finishes with `end_body`. The reader takes chunks with
 * `receive_chunk` and gives up with `stop_reading`, after which sends report false.
 */
#include "server/http.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/channel_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/status.hpp>

namespace server {

std::string_view Response::header(http::field name) const {
  auto it = message.find(name);
  if (it == message.end()) return {};
  return {it->value().data(), it->value().size()};
}

// For "/a?b=c" this is "/a" and `query` is "b=c". Both are views into the request's target and are
// not percent-decoded.
std::string_view RequestContext::path() const {
  std::string_view target(request.target().data(), request.target().size());
  return target.substr(0, target.find('?'));
}

std::string_view RequestContext::query() const {
  std::string_view target(request.target().data(), request.target().size());
  auto q = target.find('?');
  return q == std::string_view::npos ? std::string_view{} : target.substr(q + 1);
}

// Returns the first match or null; the pointer is valid only while `params` is unchanged.
const std::string* RequestContext::param(std::string_view name) const {
  for (const auto& [key, value] : params) {
    if (key == name) return &value;
  }
  return nullptr;
}

Response empty_response(http::status status) {
  Response r;
  r.message.version(11);
  r.message.result(status);
  r.message.content_length(0);
  return r;
}

Response text_response(http::status status, std::string body, std::string_view content_type) {
  Response r;
  r.message.version(11);
  r.message.result(status);
  r.message.set(http::field::content_type, content_type);
  r.message.body() = std::move(body);
  // Sets Content-Length from the body, so the body must be in place first.
  r.message.prepare_payload();
  return r;
}

Response json_text_response(http::status status, std::string body) {
  return text_response(status, std::move(body), "application/json");
}

Response redirect_response(http::status status, std::string_view location) {
  Response r = empty_response(status);
  r.message.set(http::field::location, location);
  return r;
}

// No length is set here, as the size of a streamed body isn't known in advance.
Response stream_response(http::status status, std::string_view content_type, std::shared_ptr<BodyChannel> stream,
                         asio::any_io_executor writer) {
  Response r;
  r.message.version(11);
  r.message.result(status);
  r.message.set(http::field::content_type, content_type);
  r.message.set(http::field::cache_control, "no-cache");
  r.stream = std::move(stream);
  r.writer = std::move(writer);
  return r;
}

namespace {

// Tries to send without suspending and waits only if the channel can't take the message now. False
// means that the message was not delivered to the channel, so a producer should stop.
asio::awaitable<bool> send_message(BodyChannel& body, boost::system::error_code ec, std::string chunk) {
  // try_send leaves `chunk` untouched when it fails.
  if (body.try_send(ec, std::move(chunk))) co_return true;
  // Named, not bound: g++ 12 mis-destroys a structured binding of a co_await result.
  auto awaited_ec = co_await body.async_send(ec, std::move(chunk), asio::as_tuple(asio::use_awaitable));
  co_return !std::get<0>(awaited_ec);
}

}  // namespace

asio::awaitable<bool> send_chunk(BodyChannel& body, std::string chunk) {
  return send_message(body, boost::system::error_code{}, std::move(chunk));
}

asio::awaitable<void> end_body(BodyChannel& body) {
  // The end travels as a message of its own through the same channel, behind the chunks sent
  // earlier. The result is ignored: with the reader gone there is nobody left to tell.
  const boost::system::error_code end = asio::experimental::error::channel_closed;
  std::string nothing;
  (void)co_await send_message(body, end, std::move(nothing));
}

void stop_reading(BodyChannel& body) {
  body.close();
  // Closing refuses new sends; cancelling also wakes a sender already waiting for room.
  body.cancel();
}

asio::awaitable<std::tuple<boost::system::error_code, std::string>> receive_chunk(BodyChannel& body) {
  std::tuple<boost::system::error_code, std::string> taken;
  // The handler runs inside try_receive, so writing to the local by reference is fine.
  if (body.try_receive([&taken](boost::system::error_code ec, std::string chunk) { taken = {ec, std::move(chunk)}; }))
    co_return taken;
  co_return co_await body.async_receive(asio::as_tuple(asio::use_awaitable));
}

// Each line of the payload needs its own "data: " prefix, and a blank line ends the event: "a\nb"
// becomes "data: a\ndata: b\n\n". The 8 reserved extra bytes are exactly the prefix and two
// newlines of a one-line payload.
std::string sse_data_frame(std::string_view payload) {
  std::string out;
  out.reserve(payload.size() + 8);
  std::size_t start = 0;
  while (true) {
    auto nl = payload.find('\n', start);
    out += "data: ";
    out.append(payload.substr(start, nl == std::string_view::npos ? nl : nl - start));
    out += '\n';
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  out += '\n';
  return out;
}

std::string_view reason_phrase(unsigned status) {
  auto text = http::obsolete_reason(static_cast<http::status>(status));
  return {text.data(), text.size()};
}

static int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Clears `out` first, so `in` must not point into it. On false `out` may hold a partial result. A
// '+' is left as it is.
bool percent_decode(std::string_view in, std::string& out) {
  out.clear();
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out += in[i];
      continue;
    }
    // Two digits must follow: "%4" fails, while "%41" gives 4 * 16 + 1 = 65, an 'A'.
    if (i + 2 >= in.size()) return false;
    int hi = hex_value(in[i + 1]), lo = hex_value(in[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

}  // namespace server
