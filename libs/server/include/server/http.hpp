#pragma once
// Request and response types of the in-process router. Requests arrive whole (the
// bridge holds the body in memory); responses carry either a whole body or a stream
// of chunks that a task keeps producing after the response head has been returned.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <typeindex>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

namespace server {

namespace asio = boost::asio;
namespace http = boost::beast::http;

struct AppState;

using Request = http::request<http::string_body>;

// Chunks of a streamed body. The producer ends the body with end_body(); a reader that
// goes away calls stop_reading(), and the producer's sends fail.
using BodyChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, std::string)>;

// How many chunks a body holds for its reader: enough that producer and reader do not
// wake each other for every chunk, few enough that a slow reader soon holds the
// producer back.
inline constexpr std::size_t kBodyChunksAhead = 16;

// Closing a channel discards the chunks still waiting in it, so a producer ends the body
// with end_body(), which queues the end behind them. Create body channels here.
inline std::shared_ptr<BodyChannel> make_body_channel(const asio::any_io_executor& executor) {
  return std::make_shared<BodyChannel>(executor, kBodyChunksAhead);
}

// Hands one chunk to the reader, waiting while the body's room is full: false when the
// reader has gone. Completes without suspending when there is room.
asio::awaitable<bool> send_chunk(BodyChannel& body, std::string chunk);

// Ends the body after the chunks already sent: the reader then receives channel_closed.
asio::awaitable<void> end_body(BodyChannel& body);

// A reader that goes away: fails the producer's later sends and the one already waiting
// for room (closing alone leaves a waiting send blocked, and with it the producer).
void stop_reading(BodyChannel& body);

// The next chunk, or the error that ended the stream (channel_closed at its end). A
// waiting chunk is taken without suspending.
asio::awaitable<std::tuple<boost::system::error_code, std::string>> receive_chunk(BodyChannel& body);

struct Response {
  http::response<http::string_body> message;
  // Set for a streamed body: `message.body()` is then empty and the chunks arrive here.
  std::shared_ptr<BodyChannel> stream;
  // Where the stream's producer runs, when it keeps to one strand: a reader that reads
  // there takes each chunk on the thread that wrote it, without waking another.
  asio::any_io_executor writer;
  // The handler has logged this answer's failure itself, with what only it knew (the
  // file, the document, the cause): the error-response layer's line then only traces.
  bool failure_logged = false;
  // A failed answer's reply text, for the error-response layer's line: it names the cause.
  std::string failure_text;

  http::status status() const { return message.result(); }
  std::string_view header(http::field name) const;
  const std::string& body() const { return message.body(); }
};

// Typed values attached to a request by the layers (caller identity, queue handle).
// At most one value per type; a later insert replaces an earlier one.
class Extensions {
 public:
  template <class T>
  void insert(T value) {
    auto holder = std::make_shared<T>(std::move(value));
    for (auto& [type, slot] : items_) {
      if (type == std::type_index(typeid(T))) {
        slot = std::move(holder);
        return;
      }
    }
    items_.emplace_back(std::type_index(typeid(T)), std::move(holder));
  }

  template <class T>
  const T* get() const {
    for (const auto& [type, slot] : items_) {
      if (type == std::type_index(typeid(T))) return static_cast<const T*>(slot.get());
    }
    return nullptr;
  }

 private:
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> items_;
};

// Default limit for body readers when no limit layer is installed (2 MiB).
inline constexpr std::size_t kDefaultBodyLimit = 2u << 20;

struct RequestContext {
  Request request;
  // Percent-decoded path parameters of the matched route, in pattern order.
  std::vector<std::pair<std::string, std::string>> params;
  Extensions extensions;
  const AppState* state = nullptr;
  std::size_t body_limit = kDefaultBodyLimit;

  // The request path without the query string.
  std::string_view path() const;
  // The raw query string (after '?'), empty when there is none.
  std::string_view query() const;
  const std::string* param(std::string_view name) const;
};

using Handler = std::function<asio::awaitable<Response>(RequestContext&)>;
// A layer: sees the request first and decides whether and how to call the rest.
using Middleware = std::function<asio::awaitable<Response>(RequestContext&, const Handler& next)>;

// Response builders.
Response empty_response(http::status status);
Response text_response(http::status status, std::string body,
                       std::string_view content_type = "text/plain; charset=utf-8");
Response json_text_response(http::status status, std::string body);
Response redirect_response(http::status status, std::string_view location);
Response stream_response(http::status status, std::string_view content_type, std::shared_ptr<BodyChannel> stream,
                         asio::any_io_executor writer = {});

// One server-sent-event data frame: "data: <payload>\n\n" (multi-line payloads get one
// "data:" line each, as the event-stream format requires).
std::string sse_data_frame(std::string_view payload);

// Standard HTTP reason phrase of a status ("Unprocessable Entity" for 422).
std::string_view reason_phrase(unsigned status);

// Percent-decoding of a URI component; '+' stays as it is. No value when an escape is
// malformed.
bool percent_decode(std::string_view in, std::string& out);

}  // namespace server
