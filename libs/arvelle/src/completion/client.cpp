/*
 * Sends chat completion requests to a model server and turns the replies into a response or a
 * CompletionError. request_body builds the JSON for both ways of calling. completion runs the
 * whole call on a blocking thread and repeats it while judge_status allows a retry and the backoff
 * grants a wait. stream posts read_provider to the blocking pool; that reader pushes items into a
 * shared ProviderStream, whose first item tells stream whether the call opened, and the rest are
 * left for the response's consumer. The stop token of the shared object ends the reader early.
 */
#include "arvelle/completion/client.hpp"

#include <algorithm>
#include <exception>

#include <fmt/format.h>
#include <boost/asio/post.hpp>

#include "arvelle/completion/answer.hpp"
#include "blocking/pool.hpp"
#include "conf/config.hpp"
#include "model_hub/setting_hints.hpp"
#include "provider_stream.hpp"
#include "tracing/tracing.hpp"
#include "utils/http.hpp"
#include "utils/sse.hpp"
#include "utils/utf8.hpp"

namespace arvelle::completion {
namespace {

namespace asio = boost::asio;
constexpr const char* kTarget = "arvelle::completion::client";
constexpr std::size_t kMaxAnswerBytes = 32u << 20;
constexpr std::size_t kMaxErrorText = 2000;

std::string shown(std::string_view body) {
  // The cut is made by bytes and can split a character, which is why the text goes through the
  // lossy conversion. A body of 2,500 bytes shows its first 2,000 and then "...".
  auto text = utils::utf8::lossy(body.substr(0, kMaxErrorText));
  if (body.size() > kMaxErrorText) text += "...";
  return text;
}

// An error answer: its text, and whether the call is worth another attempt.
struct Failure {
  std::string text;
  bool retry = false;
};

// The answer's words, then the setting that mends it where there is one.
Failure judge_status(long status, std::string_view body, std::string_view url) {
  // A 5xx is retried whatever its body says and carries no setting hint. Otherwise only a 429 is
  // retried, and not when its type is insufficient_quota, since a short wait does not refill a
  // quota.
  if (status >= 500 && status <= 599) return {shown(body), true};
  if (auto error = read_api_error(body)) {
    const bool quota = error->type == "insufficient_quota";
    const auto text = error->type ? *error->type + ": " + error->message : error->message;
    return {fmt::format("status {}: {}", status, shown(text)) +
                model_hub::answered_text(model_hub::kChatServer, url, status, true),
            status == 429 && !quota};
  }
  return {fmt::format("status {}: {}", status, shown(body)) +
              model_hub::answered_text(model_hub::kChatServer, url, status, false),
          status == 429};
}

// A call that reached no server, with the setting that names it.
std::string unanswered(const utils::http::Error& error, std::string_view api_base) {
  return "http error: " + error.message + model_hub::unanswered_text(model_hub::kChatServer.endpoint, api_base);
}

utils::http::Request http_request(const std::string& url, std::string_view api_key, std::string body,
                                  const model_hub::CallSettings& settings, bool streamed, std::stop_token stop) {
  utils::http::Request r;
  r.method = "POST";
  r.url = url;
  r.headers = {{"Authorization", "Bearer " + std::string(api_key)},
               {"Content-Type", "application/json"},
               {"OpenAI-Beta", "assistants=v2"}};
  if (streamed) r.headers.emplace_back("Accept", "text/event-stream");
  r.body = std::move(body);
  r.connect_timeout = settings.connect_timeout;
  // A stream may rightly run long, so it gets an idle limit instead of the request timeout; a
  // whole answer gets that timeout and a size limit of 32 MiB.
  if (streamed) {
    r.idle_timeout = settings.idle_timeout;
  } else {
    r.timeout = settings.request_timeout;
    r.max_body_bytes = kMaxAnswerBytes;
  }
  r.stop = std::move(stop);
  return r;
}

// A line break in the key would end the header line early and start another, so completion and
// stream refuse such a key before they build a request.
bool header_safe(std::string_view value) { return value.find_first_of("\r\n") == std::string_view::npos; }

tl::expected<CompletionResponse, CompletionError> to_response(const utils::http::Response& response,
                                                              std::string_view url) {
  const std::string& body = response.body;
  auto answer = read_answer(body);
  if (!answer) {
    TRACE_ERROR(kTarget, "failed deserialization of: {}", shown(body));
    return tl::unexpected(CompletionError::request(
        "failed to deserialize api response: " + answer.error() +
        model_hub::answered_text(model_hub::kChatServer, url, response.status, false)));
  }
  std::vector<Text> parts;
  for (auto& text : answer->texts) parts.push_back(Text{std::move(text)});
  auto choice = OneOrMany<Text>::many(std::move(parts));
  // An answer without choices is a response error, while a body that cannot be read is a request
  // error.
  if (!choice) return tl::unexpected(CompletionError::response(choice.error().display()));
  return CompletionResponse{std::move(*choice), answer->usage, std::move(answer->raw)};
}

// Reads one streamed call on a blocking thread and hands its events to the consumer.
void read_provider(std::shared_ptr<detail::ProviderStream> source, utils::http::Request request,
                   std::string api_base) {
  using detail::ProviderItem;
  auto stop = source->stop.get_token();
  long status = 0;
  bool opened = false;
  std::string error_body;
  utils::sse::EventReader events;
  auto deliver = [&](std::string_view data) {
    return source->items.push(ProviderItem{ProviderItem::Kind::Data, std::string(data)}, stop);
  };
  // A stream comes as server-sent events; a page or a plain text is no model server's
  // answer, and is told as such (naming the setting) rather than read as an empty answer.
  bool no_stream = false;
  auto on_head = [&](const utils::http::ResponseHead& head) {
    status = head.status;
    // Returning true for a refused call lets its body arrive, which on_chunk then keeps as error
    // text because opened stays false.
    if (!head.success()) return true;
    // The prefix test also matches "text/html; charset=utf-8". A missing content type is let
    // through as a stream.
    const std::string type(head.header("Content-Type").value_or(""));
    if (type.starts_with("text/plain") || type.starts_with("text/html")) {
      no_stream = true;
      return false;
    }
    // Opened is pushed ahead of the data, because stream waits for this item to learn that the
    // call succeeded.
    opened = true;
    return source->items.push(ProviderItem{ProviderItem::Kind::Opened, {}}, stop);
  };
  auto on_chunk = [&](std::string_view chunk) {
    if (!opened) {
      // The size is tested before the append, so the kept text can pass 4,000 bytes by part of a
      // chunk. It must be able to exceed 2,000 for shown to mark its cut.
      if (error_body.size() < kMaxErrorText * 2) error_body.append(chunk);
      return true;
    }
    return events.feed(chunk, deliver) && !events.done();
  };
  utils::http::Client client;
  auto head = client.stream(request, on_chunk, on_head);
  // Here on_head broke off the transfer itself, so this case is told apart before head is judged.
  if (no_stream) {
    source->items.push(ProviderItem{ProviderItem::Kind::OpenFailed,
                                    fmt::format("status {}: the answer is no event stream", status) +
                                        model_hub::answered_text(model_hub::kChatServer, request.url, status, false)},
                       stop);
  } else if (!stop.stop_requested() && !events.done()) {
    // Skipped after a stop or once the events are done: on_chunk ends the transfer itself in the
    // latter case, and that must not reach the consumer as Failed.
    if (!opened) {
      // The retry flag is dropped here: a streamed call gets one attempt.
      std::string text =
          head ? judge_status(head->status, error_body, request.url).text : unanswered(head.error(), api_base);
      if (head && head->success()) text = "http error: the stream ended before it began";
      source->items.push(ProviderItem{ProviderItem::Kind::OpenFailed, std::move(text)}, stop);
    } else if (!head) {
      source->items.push(ProviderItem{ProviderItem::Kind::Failed, "http error: " + head.error().message}, stop);
    } else {
      events.finish(deliver);
    }
  }
  (void)status;
  // Runs on each of the branches above, so that a consumer waiting in pop learns that no more
  // items will come.
  source->items.finish();
}

}  // namespace

ArdoModel::ArdoModel(std::string api_base, std::string api_key, std::string model, model_hub::CallSettings settings)
    : api_base_(std::move(api_base)),
      api_key_(std::make_shared<const SecretString>(std::move(api_key))),
      model_(std::move(model)),
      settings_(std::move(settings)) {}

ArdoModel ArdoModel::from_config() {
  auto config = conf::config();
  return ArdoModel(config->llm_endpoint, config->llm_api_key, config->llm_model_name);
}

nlohmann::ordered_json ArdoModel::request_body(const CompletionRequest& request, bool streamed) const {
  nlohmann::ordered_json messages = nlohmann::ordered_json::array();
  if (request.preamble) messages.push_back({{"role", "system"}, {"content", *request.preamble}});
  request.chat_history.for_each([&](const Message& m) { messages.push_back(m.to_request_message()); });
  nlohmann::ordered_json body = {{"messages", std::move(messages)}, {"model", model_}};
  // The value is narrowed to float and then stored as a double, so 0.7 is sent as
  // 0.699999988079071.
  if (request.temperature) body["temperature"] = static_cast<float>(*request.temperature);
  if (request.max_tokens) body["max_tokens"] = static_cast<std::uint32_t>(*request.max_tokens);
  if (request.frequency_penalty) body["frequency_penalty"] = static_cast<float>(*request.frequency_penalty);
  if (streamed) {
    body["stream"] = true;
    // Asks the server to send token counts in the stream, which read_chunk takes from the chunk
    // that has usage.
    body["stream_options"] = {{"include_usage", true}};
  }
  return body;
}

asio::awaitable<tl::expected<CompletionResponse, CompletionError>> ArdoModel::completion(
    CompletionRequest request) const {
  if (!header_safe(api_key_->expose()))
    co_return tl::unexpected(CompletionError::request("http error: the API key cannot be sent in a header"));
  auto body = request_body(request, false).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto url = api_base_ + "/chat/completions";
  auto key = api_key_;
  auto settings = settings_;
  // Everything is captured by value because the lambda runs on a blocking thread. The body is
  // copied again for each attempt, since a retry has to send it once more.
  auto call = [url, base = api_base_, key, body = std::move(body),
               settings](std::stop_token stop) mutable -> tl::expected<CompletionResponse, CompletionError> {
    // The token has to be in settings before the Backoff is built from them.
    settings.stop = stop;
    model_hub::Backoff backoff(settings);
    utils::http::Client client;
    while (true) {
      auto response = client.send(http_request(url, key->expose(), body, settings, false, stop));
      // Only a call that got a status can be retried; one that reached no server fails at once.
      if (!response) return tl::unexpected(CompletionError::request(unanswered(response.error(), base)));
      if (response->success()) return to_response(*response, url);
      auto failure = judge_status(response->status, response->body, url);
      if (!failure.retry) return tl::unexpected(CompletionError::request(failure.text));
      auto wait = backoff.next();
      if (!wait) return tl::unexpected(CompletionError::request(failure.text));
      TRACE_WARN(kTarget, "model call failed, retrying in {} ms: {}", wait->count(), failure.text);
      if (!backoff.clock().sleep_for(*wait, stop))
        return tl::unexpected(CompletionError::request("http error: the call was cancelled"));
    }
  };
  co_return co_await blocking::run_stoppable(call);
}

asio::awaitable<tl::expected<StreamingCompletionResponse, CompletionError>> ArdoModel::stream(
    CompletionRequest request) const {
  if (!header_safe(api_key_->expose()))
    co_return tl::unexpected(CompletionError::request("http error: the API key cannot be sent in a header"));
  auto source = std::make_shared<detail::ProviderStream>();
  auto http = http_request(api_base_ + "/chat/completions", api_key_->expose(),
                           request_body(request, true).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                           settings_, true, source->stop.get_token());
  // If posting throws, no reader will ever fill the queue, so the failure is returned here instead
  // of waiting in pop.
  try {
    asio::post(blocking::executor(),
               [source, http = std::move(http), base = api_base_]() mutable {
                 read_provider(source, std::move(http), std::move(base));
               });
  } catch (const std::exception& e) {
    co_return tl::unexpected(CompletionError::request(std::string("http error: ") + e.what()));
  }
  StreamingCompletionResponse response(source);  // closes the reader if this coroutine is abandoned
  // The first item settles the outcome. Opened is consumed here, so the response goes on with the
  // data; a transport failure after that arrives inside the stream as a Failed item.
  auto first = co_await source->items.pop();
  if (!first) co_return tl::unexpected(CompletionError::request("http error: the stream ended before it began"));
  if (first->kind == detail::ProviderItem::Kind::OpenFailed)
    co_return tl::unexpected(CompletionError::request(first->text));
  co_return std::move(response);
}

}  // namespace arvelle::completion
