/*
 * Posts JSON to an OpenAI-style server, for one answer or for an event stream, and sorts the
 * failures. Both entry points check the key, then run a single-request lambda under with_retry,
 * which repeats it only when the failure is marked for retry. The caller's reader or event
 * callback runs inside that lambda. A final error is extended with a text about the setting
 * concerned before it is returned.
 */
#include "openai_http.hpp"

#include <fmt/format.h>

#include "tracing/tracing.hpp"
#include "utils/http.hpp"
#include "utils/mask_secrets.hpp"
#include "utils/sse.hpp"
#include "utils/strict_json_members.hpp"
#include "utils/utf8.hpp"

namespace model_hub::detail {

constexpr const char* kTarget = "model_hub::openai";
namespace {

// with_setting compares against this exact text to recognise a cancelled call, so both places must
// keep using the constant.
constexpr std::string_view kCancelled = "http error: the call was cancelled";

// A line break in the value would end the header early and start another one.
bool header_safe(std::string_view value) { return value.find_first_of("\r\n") == std::string_view::npos; }

ClientError deserialize_error(std::string_view body, const std::string& problem) {
  // The failure is told once, by whoever answers it; the body only here.
  TRACE_DEBUG(kTarget, "failed deserialization of: {}", utils::utf8::lossy(body));
  return ClientError{ClientError::Kind::Deserialize, "failed to deserialize api response: " + problem};
}

ClientError http_error(const std::string& message, bool may_pass = false) {
  return ClientError{ClientError::Kind::Http, "http error: " + utils::mask_secrets(message), may_pass};
}

ClientError http_error(const utils::http::Error& error) { return http_error(error.message, utils::http::may_pass(error)); }

utils::http::Request build_request(const Endpoint& endpoint, const nlohmann::ordered_json& body,
                                   const CallSettings& settings, bool streamed) {
  utils::http::Request r;
  r.method = "POST";
  r.url = endpoint.url;
  r.headers = {{"Authorization", "Bearer " + endpoint.api_key},
               {"Content-Type", "application/json"},
               {"OpenAI-Beta", "assistants=v2"}};
  if (streamed) r.headers.emplace_back("Accept", "text/event-stream");
  r.body = body.dump();
  r.connect_timeout = settings.connect_timeout;
  // A stream may rightly take long as long as data keeps coming, so it gets a limit on silence
  // where a plain answer gets one on the whole request.
  if (streamed) {
    r.idle_timeout = settings.idle_timeout;
  } else {
    r.timeout = settings.request_timeout;
  }
  r.stop = settings.stop;
  return r;
}

// Reads an error answer: nothing to retry (the final error), or a rate limit worth retrying.
struct ErrorVerdict {
  ClientError error;
  bool retry = false;
};

ErrorVerdict judge_error_body(long status, std::string_view body) {
  namespace sj = utils::strict_json;
  auto doc = sj::parse(body);
  if (!doc) return {deserialize_error(body, "the body is not JSON"), false};
  auto answer = sj::Members::of(*doc, "WrappedError");
  if (!answer) return {deserialize_error(body, answer.error()), false};
  auto e = answer->required("error");
  if (!e) return {deserialize_error(body, e.error()), false};
  auto text = api_error_text(**e);
  if (!text) return {deserialize_error(body, text.error()), false};
  ClientError error{ClientError::Kind::Api, *text};
  // The error object read above: an object with a text message.
  const auto fields = *sj::Members::of(**e, "ApiError");
  // api_error_text has already read this object and its `type` without an error, so the results
  // can be dereferenced unchecked. A type that is not a text leaves a null pointer and does not
  // count as a quota error.
  const auto* type_value = *fields.optional("type");
  const auto* type = type_value ? type_value->as_string() : nullptr;
  const bool quota = type && *type == "insufficient_quota";
  // Only this case is retried. A 429 of type "rate_limit_error" comes back with retry set, a 429
  // of type "insufficient_quota" does not, and neither does a 500, whose may_pass follows from its
  // status.
  if (status == 429 && !quota) {
    TRACE_WARN(kTarget, "Rate limited: {}", *fields.get("message", sj::read_string));
    return {error, true};
  }
  if (quota) return {error, false};  // an exhausted quota stays exhausted
  error.may_pass = utils::http::may_pass(status);
  return {error, false};
}

// An error answer, and whether a later call may be answered (whatever its body says).
ErrorVerdict judge_error(long status, std::string_view body) {
  ErrorVerdict verdict = judge_error_body(status, body);
  // These are the cases in which judge_error_body did not consult the status. A 502 with an HTML
  // page, for example, is a Deserialize error, yet its status still says whether a later call may
  // work. An exhausted quota is neither case and keeps what it was given.
  if (verdict.error.kind == ClientError::Kind::Deserialize || verdict.retry)
    verdict.error.may_pass = utils::http::may_pass(status);
  verdict.error.status = status;
  return verdict;
}

// Runs `attempt` until it succeeds, fails for good, or the back-off gives up.
template <class Attempt>
auto with_retry(const CallSettings& settings, Attempt&& attempt) -> decltype(attempt()) {
  // Made before the first attempt, so the time the requests take is charged to the budget along
  // with the waits.
  Backoff backoff(settings);
  while (true) {
    auto outcome = attempt();
    if (outcome.has_value() || !outcome.error().retry) {
      if (outcome.has_value()) return outcome;
      return tl::make_unexpected(outcome.error());
    }
    auto wait = backoff.next();
    // When the budget is spent, the caller gets the error of the last attempt.
    if (!wait) return tl::make_unexpected(outcome.error());
    // A stop during the wait is reported as a cancelled call and hides the rate limit that led to
    // the wait.
    if (!backoff.clock().sleep_for(*wait, settings.stop))
      return tl::make_unexpected(ErrorVerdict{ClientError{ClientError::Kind::Http, std::string(kCancelled)}, false});
  }
}

// A failure with the setting that mends it, where there is one: the one thing the
// server's owner can change here.
ClientError with_setting(const Endpoint& endpoint, ClientError error) {
  // Left unchanged when there is no setting to name, or when the call was cancelled and no setting
  // could help.
  if (endpoint.server.endpoint.empty() || error.text == kCancelled) return error;
  // Kind Http means that no answer was obtained, so the text is about the base address; otherwise
  // the server did answer, and the text is built from the full URL and the status.
  if (error.kind == ClientError::Kind::Http) error.text += unanswered_text(endpoint.server.endpoint, endpoint.base_url);
  else error.text += answered_text(endpoint.server, endpoint.url, error.status, error.kind == ClientError::Kind::Api);
  return error;
}

}  // namespace

utils::Fault fault_of(const ClientError& error) {
  return call_fault(error.may_pass, error.kind == ClientError::Kind::Deserialize, error.status);
}

utils::strict_json::Result<std::string> api_error_text(const utils::strict_json::Value& error) {
  namespace sj = utils::strict_json;
  auto e = sj::Members::of(error, "ApiError");
  if (!e) return tl::unexpected(e.error());
  auto message = e->get("message", sj::read_string);
  if (!message) return tl::unexpected(message.error());
  // type, param and code are texts as a rule; anything else is shown as its JSON.
  auto part = [&](std::string_view name) -> sj::Result<std::optional<std::string>> {
    auto v = e->optional(name);
    if (!v) return tl::unexpected(v.error());
    if (!*v) return std::optional<std::string>();
    if (const auto* text = (*v)->as_string()) return std::optional<std::string>(*text);
    return std::optional<std::string>((*v)->to_json().dump());
  };
  auto type = part("type");
  auto param = part("param");
  auto code = part("code");
  for (const auto* read : {&type, &param, &code})
    if (!*read) return tl::unexpected(read->error());
  std::string out;
  // Joins the pieces with single spaces. Type "invalid_request_error", message "Bad value", param
  // "model" and code "x1" give "invalid_request_error: Bad value (param: model) (code: x1)";
  // pieces that are absent leave no gap.
  auto add = [&](const std::string& piece) {
    if (!out.empty()) out += ' ';
    out += piece;
  };
  if (*type) add(**type + ":");
  add(*message);
  if (*param) add("(param: " + **param + ")");
  if (*code) add("(code: " + **code + ")");
  return out;
}

tl::expected<void, ClientError> post_json(const Endpoint& endpoint, const nlohmann::ordered_json& body,
                                          const AnswerReader& read, const CallSettings& settings) {
  if (!header_safe(endpoint.api_key)) return tl::make_unexpected(http_error("the API key cannot be sent in a header"));
  utils::http::Client client;
  // Failures to connect or to read the answer leave `retry` at false and end the call; only
  // judge_error can ask for another round.
  auto result = with_retry(settings, [&]() -> tl::expected<void, ErrorVerdict> {
    auto response = client.send(build_request(endpoint, body, settings, false));
    if (!response) return tl::make_unexpected(ErrorVerdict{http_error(response.error())});
    if (!response->success()) return tl::make_unexpected(judge_error(response->status, response->body));
    auto doc = utils::strict_json::parse(response->body);
    auto unread = [&](const std::string& problem) {
      ClientError error = deserialize_error(response->body, problem);
      // The status is a successful one here; it is kept so that the error still shows that the
      // server answered.
      error.status = response->status;
      return tl::make_unexpected(ErrorVerdict{std::move(error)});
    };
    if (!doc) return unread("the body is not JSON: " + doc.error());
    if (auto problem = read(*doc)) return unread(*problem);
    return {};
  });
  if (!result) return tl::make_unexpected(with_setting(endpoint, result.error().error));
  return {};
}

tl::expected<void, ClientError> post_stream(const Endpoint& endpoint, const nlohmann::ordered_json& body,
                                            const std::function<bool(std::string_view data)>& on_data,
                                            const CallSettings& settings) {
  if (!header_safe(endpoint.api_key)) return tl::make_unexpected(http_error("the API key cannot be sent in a header"));
  utils::http::Client client;
  // Lives outside the attempt, so it remembers across retries whether the caller has already seen
  // an event.
  bool delivered = false;
  auto result = with_retry(settings, [&]() -> tl::expected<void, ErrorVerdict> {
    // The status, the error text and the event reader start afresh with each attempt, so nothing
    // left from a refused answer mixes with the next.
    long status = 0;
    std::string error_body;
    utils::sse::EventReader events;
    auto deliver = [&](std::string_view data) {
      delivered = true;
      return on_data(data);
    };
    auto on_head = [&](const utils::http::ResponseHead& head) {
      // on_chunk relies on the head coming first: with the status still 0, the bytes would be
      // collected as an error body.
      status = head.status;
      return true;
    };
    auto on_chunk = [&](std::string_view chunk) {
      if (status < 200 || status >= 300) {
        error_body.append(chunk);
        return true;
      }
      return events.feed(chunk, deliver) && !events.done();  // stop reading once the stream said it is done
    };
    auto head = client.stream(build_request(endpoint, body, settings, true), on_chunk, on_head);
    // Tested before the head, because on_chunk breaks off the transfer once the stream is done,
    // and that may be reported as a failure although the answer is complete.
    if (events.done()) return {};
    if (!head) return tl::make_unexpected(ErrorVerdict{http_error(head.error())});
    if (!head->success()) {
      auto verdict = judge_error(head->status, error_body);
      // Once an event has reached the caller, another attempt would start the answer over and
      // deliver its beginning twice.
      verdict.retry = verdict.retry && !delivered;
      return tl::make_unexpected(verdict);
    }
    // A stream that closes without its done mark also ends up here and counts as a success.
    events.finish(deliver);  // a last event without its blank line
    return {};
  });
  if (!result) return tl::make_unexpected(with_setting(endpoint, result.error().error));
  return {};
}

}  // namespace model_hub::detail
