#include "velmora_lib/command/velmora.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/channel_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <tuple>

#include "tracing/tracing.hpp"
#include "utils/mask_secrets.hpp"
#include "utils/utf8.hpp"
#include "velmora_lib/command/args.hpp"
#include "velmora_lib/command/http_request.hpp"
#include "velmora_lib/shell/channel_message.hpp"
#include "velmora_lib/state.hpp"

namespace asio = boost::asio;

namespace velmora_lib::command::velmora {
namespace {

constexpr const char* kTarget = "velmora_lib::command::velmora";

bool is_success(const server::Response& response) {
  const unsigned status = static_cast<unsigned>(response.status());
  return status >= 200 && status < 300;
}

tl::expected<std::shared_ptr<state::GuardedRouter>, std::string> router_of(const shell::App& app) {
  auto state = app.try_state<state::AppState>();
  if (!state || !state->router) return tl::unexpected(std::string("the back end is still starting"));
  return state->router;
}

bool channel_closed(const boost::system::error_code& ec) {
  return ec == asio::experimental::error::channel_closed || ec == asio::experimental::error::channel_cancelled;
}

// Reads a streamed body frame by frame. A read error is reported and reading goes on (a
// body normally ends right after one); a second error with no frame between ends the
// read and closes the body, since an error that repeats would be read again forever.
class FrameReader {
 public:
  enum class Kind { Data, Failed, End, GaveUp };
  struct Frame {
    Kind kind;
    std::string text;  // the bytes, or the error's text
  };

  explicit FrameReader(server::BodyChannel& body) : body_(body) {}

  asio::awaitable<Frame> next() {
    // Named, not bound: g++ 12 mis-destroys a structured binding of a co_await result.
    auto awaited_ec = co_await server::receive_chunk(body_);
    auto& ec = std::get<0>(awaited_ec);
    auto& chunk = std::get<1>(awaited_ec);
    if (channel_closed(ec)) co_return Frame{Kind::End, {}};
    if (!ec) {
      failed_last_ = false;
      co_return Frame{Kind::Data, std::move(chunk)};
    }
    if (!failed_last_) {
      failed_last_ = true;
      co_return Frame{Kind::Failed, ec.message()};
    }
    server::stop_reading(body_);
    co_return Frame{Kind::GaveUp, ec.message()};
  }

 private:
  server::BodyChannel& body_;
  bool failed_last_ = false;
};

std::string gave_up_text(const std::string& error) {
  return "the response body failed again, reading stopped: " + error;
}

// The whole body as text. A body that breaks off keeps what arrived; the break is logged.
asio::awaitable<std::string> read_body(server::Response& response) {
  std::string body = response.message.body();
  if (response.stream) {
    FrameReader reader(*response.stream);
    for (;;) {
      auto frame = co_await reader.next();
      if (frame.kind == FrameReader::Kind::End) break;
      if (frame.kind == FrameReader::Kind::Data) {
        body += frame.text;
        continue;
      }
      TRACE_ERROR(kTarget, "read response body failed, {}", frame.text);
      if (frame.kind == FrameReader::Kind::GaveUp) break;
    }
  }
  co_return ::utils::utf8::lossy(body);
}

// One frame to the page; the page's sink takes it without waiting for the page.
void emit_frame(const shell::App& app, shell::BytesMessage& message, std::string_view bytes) {
  // Checked first: the frame's text would be copied per token even with tracing off.
  if (tracing::enabled(spdlog::level::trace, kTarget))
    TRACE_EVENT(spdlog::level::trace, kTarget, "xxxxxxxxxx: {}", ::utils::utf8::lossy(bytes));
  app.emit_message(message.render(bytes));
}

// Hands the page a streamed body's frames in order; a read error goes to the page as a
// frame of its own. Fails with the error's text when reading gave up. Takes what it uses
// by value: it may run on the producer's strand while its caller waits elsewhere.
asio::awaitable<tl::expected<void, std::string>> relay_frames(shell::App app, shell::BytesMessage message,
                                                              std::shared_ptr<server::BodyChannel> body) {
  FrameReader reader(*body);
  for (;;) {
    auto frame = co_await reader.next();
    if (frame.kind == FrameReader::Kind::End) co_return tl::expected<void, std::string>{};
    if (frame.kind == FrameReader::Kind::Data) {
      emit_frame(app, message, frame.text);
      continue;
    }
    TRACE_ERROR(kTarget, "velmora_stream get frame failed");
    if (frame.kind == FrameReader::Kind::GaveUp) co_return tl::unexpected(std::move(frame.text));
    app.emit_message(message.render(frame.text));
  }
}

std::string status_text(const server::Response& response) {
  const unsigned status = static_cast<unsigned>(response.status());
  return fmt::format("{} {}", status, server::reason_phrase(status));
}

template <class Body>
tl::expected<HttpRequest<Body>, std::string> read_record(
    const nlohmann::json& args, std::string_view command,
    tl::expected<HttpRequest<Body>, std::string> (*reader)(const nlohmann::json&)) {
  return read_arg<HttpRequest<Body>>(args, command, "request", reader);
}

// The router request of a text record; a record that does not build is logged.
tl::expected<server::Request, std::string> build_logged(TextHttpRequest record) {
  auto request = build_router_request(std::move(record));
  if (!request) TRACE_ERROR(kTarget, "build router request failed, {}", request.error());
  return request;
}

// The router's answer to one request, its body as text whatever the status.
asio::awaitable<shell::CommandResult> body_of_call(const shell::App& app, server::Request request) {
  auto router = router_of(app);
  if (!router) co_return tl::unexpected(router.error());
  auto guard = co_await (*router)->mutex.shared_lock();
  server::Response response = co_await (*router)->router.call(std::move(request));
  std::string body = co_await read_body(response);
  co_return nlohmann::json(std::move(body));
}

}  // namespace

asio::awaitable<shell::CommandResult> velmora(shell::App app, nlohmann::json args) {
  auto record = read_record<std::string>(args, "velmora", &read_text_request);
  if (!record) co_return tl::unexpected(record.error());
  const std::string path = record->path;
  auto request = build_logged(std::move(*record));
  if (!request) co_return tl::unexpected(request.error());
  auto router = router_of(app);
  if (!router) co_return tl::unexpected(router.error());

  auto guard = co_await (*router)->mutex.shared_lock();
  server::Response response = co_await (*router)->router.call(std::move(*request));
  std::string body = co_await read_body(response);
  if (!is_success(response))
    TRACE_ERROR(kTarget, "CALL API ERROR: path: {}, status: {}, response: {}", ::utils::mask_secrets(path),
                status_text(response), body);
  co_return nlohmann::json(std::move(body));
}

asio::awaitable<shell::CommandResult> velmora_stream(shell::App app, nlohmann::json args) {
  auto record = read_record<std::string>(args, "velmora_stream", &read_text_request);
  if (!record) co_return tl::unexpected(record.error());
  auto channel = read_channel_arg(args, "velmora_stream", "onEvent");
  if (!channel) co_return tl::unexpected(channel.error());
  TRACE_INFO(kTarget, "{}", debug_text(*record));
  auto request = build_logged(std::move(*record));
  if (!request) co_return tl::unexpected(request.error());
  auto router = router_of(app);
  if (!router) co_return tl::unexpected(router.error());

  server::Response response;
  {
    // Held only until the head exists: a refresh must not wait for the relay.
    auto guard = co_await (*router)->mutex.shared_lock();
    response = co_await (*router)->router.call(std::move(*request));
  }
  TRACE_INFO(kTarget, "sse request is done");

  if (!is_success(response)) {
    std::string body = co_await read_body(response);
    co_return tl::unexpected(std::move(body));
  }

  shell::BytesMessage message(*channel);
  if (!response.message.body().empty()) emit_frame(app, message, response.message.body());
  if (!response.stream) co_return nlohmann::json(nullptr);
  // A stream whose producer keeps to one strand is read there: each frame is then taken on
  // the thread that wrote it instead of waking another for every few tokens.
  auto relay = relay_frames(app, std::move(message), response.stream);
  tl::expected<void, std::string> relayed;
  if (response.writer)
    relayed = co_await asio::co_spawn(response.writer, std::move(relay), asio::use_awaitable);
  else
    relayed = co_await std::move(relay);
  if (!relayed) co_return tl::unexpected(gave_up_text(relayed.error()));
  co_return nlohmann::json(nullptr);
}

asio::awaitable<shell::CommandResult> velmora_formdata(shell::App app, nlohmann::json args) {
  auto record = read_record<nlohmann::json>(args, "velmora_formdata", &read_json_request);
  if (!record) co_return tl::unexpected(record.error());
  if (!record->body) co_return tl::unexpected(std::string("form-data not found"));
  // Objects keep their members in key order, so dump() gives sorted, compact JSON.
  std::string body = record->body->dump();
  auto request = build_request(record->path, record->method, record->headers, std::move(body),
                               {{"Content-Type", "application/json"}});
  if (!request) co_return tl::unexpected(request.error());
  co_return co_await body_of_call(app, std::move(*request));
}

asio::awaitable<shell::CommandResult> velmora_formdata_bytes(shell::App app, nlohmann::json args, std::string form) {
  auto record = read_record<std::string>(args, "velmora_formdata", &read_text_request);
  if (!record) co_return tl::unexpected(record.error());
  auto request = build_request(record->path, record->method, record->headers, std::move(form));
  if (!request) co_return tl::unexpected(request.error());
  co_return co_await body_of_call(app, std::move(*request));
}

}  // namespace velmora_lib::command::velmora
