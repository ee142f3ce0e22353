/*
 * Sends chat completions to an OpenAI-style endpoint, either for a whole answer or as a stream.
 * Both ways check the messages and build the body before anything is sent. complete() blocks until
 * the answer is read, and generate() runs it through the blocking pool. stream() starts a thread
 * that reads events and pushes them into a State it shares with the consumer, whose next() takes
 * one item at a time. An empty item marks the end, after the last chunk or the error.
 */
#include "model_hub/llm.hpp"

#include <deque>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include "blocking/pool.hpp"
#include "conf/config.hpp"
#include "openai_http.hpp"
#include "tracing/tracing.hpp"
#include "utils/mask_secrets.hpp"
#include "utils/strict_json_document.hpp"
#include "utils/strict_json_members.hpp"

namespace model_hub {

constexpr const char* kTarget = "model_hub::llm";
namespace {

using protocol::model::result::ChatError;
using protocol::model::result::StreamItem;

// Roles of the chat-completions format and the fields each one requires.
std::optional<std::string> messages_problem(const nlohmann::json& messages) {
  if (!messages.is_array()) return fmt::format("invalid type: {}, expected a sequence", messages.type_name());
  // The first problem found is returned and the rest of the list is not looked at. An empty list
  // passes.
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const auto& m = messages[i];
    if (!m.is_object()) return fmt::format("message {} is not an object", i);
    // contains() has to come first: indexing a const object with a missing key is undefined in
    // nlohmann::json.
    if (!m.contains("role") || !m["role"].is_string()) return fmt::format("message {}: missing field `role`", i);
    const auto role = m["role"].get<std::string>();
    // A null counts as missing, so {"role": "user", "content": null} is refused.
    auto need = [&](const char* field) -> std::optional<std::string> {
      if (!m.contains(field) || m[field].is_null()) return fmt::format("message {}: missing field `{}`", i, field);
      return std::nullopt;
    };
    std::optional<std::string> problem;
    if (role == "system" || role == "user") {
      problem = need("content");
      // Looked at only after need() has found the member, so indexing it is allowed.
      if (!problem && !m["content"].is_string() && !m["content"].is_array())
        problem = fmt::format("message {}: `content` is neither text nor a list of parts", i);
    } else if (role == "assistant") {
      // Content may be absent when the message carries tool calls.
    } else if (role == "tool") {
      problem = need("content");
      if (!problem) problem = need("tool_call_id");
    } else if (role == "function") {
      problem = need("name");
    } else {
      problem = fmt::format(
          "message {}: unknown variant `{}`, expected one of `system`, `user`, `assistant`, "
          "`tool`, `function`",
          i, role);
    }
    if (problem) return problem;
  }
  return std::nullopt;
}

// Keeps the answer when it has the members every completion has; the choices are read
// by the callers.
std::optional<std::string> read_completion(const utils::strict_json::Value& doc, nlohmann::json& out) {
  namespace sj = utils::strict_json;
  auto answer = sj::Members::of(doc, "CreateChatCompletionResponse");
  if (!answer) return answer.error();
  // Only the presence of these members is required, not their type. `out` is written after the
  // last check, so a refused answer leaves it as it was.
  for (const char* name : {"id", "object", "created", "model"})
    if (auto member = answer->required(name); !member) return member.error();
  if (auto choices = answer->array("choices"); !choices) return choices.error();
  out = doc.to_json();
  return std::nullopt;
}

// One event of a chat stream: a chunk whose `choices` the callers read (each a map whose
// `delta`, when given, is a map), or the error a server sends in place of one. Members a
// server adds are kept; a key given twice anywhere is refused.
tl::expected<nlohmann::json, ChatError> read_chunk(std::string_view data) {
  namespace sj = utils::strict_json;
  auto failed = [](const std::string& why) {
    return tl::unexpected(ChatError{"failed to deserialize api response: " + why});
  };
  auto doc = sj::parse_document(data);
  if (!doc) return failed(doc.error().detail);
  auto chunk = sj::Members::of(*doc, "CreateChatCompletionStreamResponse");
  if (!chunk) return failed(chunk.error());
  // Looked for before `choices`: an event that reports an error need not have any choices, and its
  // message would be lost behind a complaint about the missing member.
  auto error = chunk->optional("error");
  if (!error) return failed(error.error());
  if (*error) {
    auto text = detail::api_error_text(**error);
    if (!text) return failed("error: " + text.error());
    return tl::unexpected(ChatError{*text});
  }
  auto listed = chunk->required("choices");
  if (!listed) return failed(listed.error());
  const auto* choices = (*listed)->as_array();
  if (!choices) return failed("choices: " + sj::invalid_type(**listed, "a sequence"));
  for (std::size_t i = 0; i < choices->size(); ++i) {
    // When the choice is not a map, its own error is put into the result type of the delta, so
    // both failures share the message below. A bad second choice is reported as "choices[1]: ...".
    auto choice = sj::Members::of((*choices)[i], "ChatChoiceStream");
    auto delta = choice ? choice->optional_record("delta", "ChatCompletionStreamResponseDelta")
                        : sj::Result<std::optional<sj::Members>>(tl::unexpect, choice.error());
    if (!delta) return failed(fmt::format("choices[{}]: {}", i, delta.error()));
  }
  // The checks above cover just the members they name. This conversion goes through the whole
  // document and can still refuse it, which is why it has an error of its own.
  auto plain = sj::plain_json(*doc);
  if (!plain) return failed(plain.error());
  return std::move(*plain);
}

tl::expected<nlohmann::ordered_json, std::string> build_body(const LLMModel& m, const nlohmann::json& messages,
                                                             const ChatParams& params, bool stream) {
  // The endpoint is masked for the log because a URL can carry credentials.
  TRACE_INFO(kTarget, "Starting LLM response generation with model '{}' at endpoint '{}'", m.model,
             utils::mask_secrets(m.endpoint));
  TRACE_DEBUG(kTarget, "OpenAI API configuration set up with base URL: {}", utils::mask_secrets(m.endpoint));
  TRACE_DEBUG(kTarget, "OpenAI API client created successfully");
  if (auto problem = messages_problem(messages)) {
    // The raw messages become part of the returned error and not only of the log, so the caller
    // receives the conversation text as well.
    std::string text = fmt::format("Failed to parse messages: {}. Raw messages: {}", *problem, messages.dump());
    TRACE_ERROR(kTarget, "{}", text);
    return tl::make_unexpected(text);
  }
  TRACE_INFO(kTarget, "Successfully parsed {} messages for chat completion", messages.size());
  TRACE_DEBUG(kTarget, "Raw messages: {}", messages.dump());
  // The messages are checked in place and sent as they came: the parsed list is the raw one.
  TRACE_DEBUG(kTarget, "Parsed messages: {}", messages.dump());
  TRACE_DEBUG(kTarget, "temperature: {}", params.temperature);
  TRACE_DEBUG(kTarget, "max_tokens: {}", params.max_tokens);
  TRACE_DEBUG(kTarget, "frequency_penalty: {}", params.frequency_penalty);
  // The ordered kind keeps members in the order they are set here, so the body is written out in
  // that order.
  nlohmann::ordered_json body;
  body["messages"] = nlohmann::ordered_json::parse(messages.dump());
  body["model"] = m.model;
  body["frequency_penalty"] = params.frequency_penalty;
  body["stream"] = stream;
  body["temperature"] = params.temperature;
  TRACE_DEBUG(kTarget, "Chat completion request built successfully: {}", body.dump());
  return body;
}

detail::Endpoint endpoint_of(const LLMModel& m) {
  return {m.endpoint + "/chat/completions", m.api_key, "model_hub::llm", kChatServer, m.endpoint};
}

// Chunks handed from the thread that reads the stream to the coroutine that awaits them.
class SseChunkStream final : public protocol::model::result::ChunkStream {
 public:
  // The thread captures the state, the model, the body and a stop token, but not `this`. The state
  // is shared because a receiver or the reader may still use it while the other side lets go.
  SseChunkStream(LLMModel model, nlohmann::ordered_json body) {
    state_ = std::make_shared<State>();
    producer_ = std::thread([state = state_, model = std::move(model), body = std::move(body),
                             stop = stop_.get_token()]() mutable {
      auto settings = model.settings;
      // The stream's own token takes the place of the one in the model's settings, so the
      // destructor can break off both a request and a wait between retries.
      settings.stop = stop;
      auto outcome = detail::post_stream(
          endpoint_of(model), body,
          [&](std::string_view data) {
            auto chunk = read_chunk(data);
            if (!chunk) {
              // A chunk that cannot be read ends the stream: its error is queued and false tells
              // post_stream to stop reading.
              state->push(tl::make_unexpected(std::move(chunk.error())));
              return false;
            }
            state->push(StreamItem(std::move(*chunk)));
            return !stop.stop_requested();
          },
          settings);
      // After a refused chunk the broken-off read may come back as a failure too; the flag keeps
      // the consumer from getting a second error. It is read without the mutex because only this
      // thread, through push(), writes it.
      if (!outcome && !state->failed) {
        TRACE_ERROR(kTarget, "Error creating chat completion stream: {}", outcome.error().text);
        state->push(tl::make_unexpected(ChatError{outcome.error().text}));
      }
      // Must come after the last push, since it tells the consumer that nothing more will follow.
      state->finish();
    });
  }

  ~SseChunkStream() override {
    // The stop request has to precede the join, which would otherwise wait until the server ended
    // the stream. Destruction blocks until the reader thread has left.
    stop_.request_stop();
    if (producer_.joinable()) producer_.join();
  }

  // Only one call may be outstanding: State has room for a single waiting receiver, and a second
  // call would replace the first, whose coroutine would then not be resumed.
  boost::asio::awaitable<std::optional<StreamItem>> next() override {
    // Named rather than a temporary of the co_await expression: GCC 12 may destroy such
    // temporaries twice.
    auto initiation = [state = state_](auto handler) {
      // The handler can only be moved, while std::function needs something it can copy, so the
      // handler is held through a shared pointer.
      auto shared = std::make_shared<decltype(handler)>(std::move(handler));
      // Outstanding work keeps the awaiting side's event loop running until the item arrives.
      auto work =
          std::make_shared<decltype(boost::asio::make_work_guard(boost::asio::get_associated_executor(*shared)))>(
              boost::asio::make_work_guard(boost::asio::get_associated_executor(*shared)));
      // The receiver runs at once on this thread if an item is ready, or later on the reader
      // thread. Posting brings the resumption to the awaiting side's executor in both cases and
      // keeps the coroutine from running inside take() or push().
      state->take([shared, work](std::optional<StreamItem> item) {
        boost::asio::post(work->get_executor(), [shared, work, item = std::move(item)]() mutable {
          (*shared)(std::move(item));
          // Released only once the handler has run; before that, the loop could run out of work
          // and return with the coroutine still suspended.
          work->reset();
        });
      });
    };
    auto item =
        co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(std::optional<StreamItem>)>(
            std::move(initiation), boost::asio::use_awaitable);
    co_return item;
  }

 private:
  struct State {
    // Guards the members below. Queued items and a waiting receiver do not exist together: push()
    // hands an item straight to a receiver, and take() leaves one behind only when the queue is
    // empty.
    std::mutex mutex;
    std::deque<StreamItem> items;
    bool finished = false;
    bool failed = false;
    std::function<void(std::optional<StreamItem>)> waiting;

    void push(StreamItem item) {
      std::unique_lock lock(mutex);
      if (!item) failed = true;
      if (waiting) {
        // The receiver is moved out and the lock released before the call, so foreign code does
        // not run under the mutex, where a call back into State would deadlock. The slot is set to
        // null because a moved-from std::function has no defined content.
        auto w = std::move(waiting);
        waiting = nullptr;
        lock.unlock();
        w(std::move(item));
        return;
      }
      items.push_back(std::move(item));
    }
    void finish() {
      std::unique_lock lock(mutex);
      finished = true;
      if (waiting) {
        auto w = std::move(waiting);
        waiting = nullptr;
        lock.unlock();
        w(std::nullopt);
      }
    }
    void take(std::function<void(std::optional<StreamItem>)> receiver) {
      std::unique_lock lock(mutex);
      // The queue is looked at before `finished`, so items pushed ahead of the end are still
      // delivered in order. Once it is drained, each further call gets the empty item at once.
      if (!items.empty()) {
        auto item = std::move(items.front());
        items.pop_front();
        lock.unlock();
        receiver(std::move(item));
      } else if (finished) {
        lock.unlock();
        receiver(std::nullopt);
      } else {
        waiting = std::move(receiver);
      }
    }
  };

  std::shared_ptr<State> state_;
  std::stop_source stop_;
  std::thread producer_;
};

}  // namespace

LLMModel LLMModel::from_config() {
  auto c = conf::config();
  return LLMModel(c->llm_endpoint, c->llm_api_key, c->llm_model_name);
}

tl::expected<nlohmann::json, std::string> LLMModel::complete(const nlohmann::json& messages,
                                                             const ChatParams& params) const {
  auto body = build_body(*this, messages, params, false);
  if (!body) return tl::make_unexpected(body.error());
  TRACE_INFO(kTarget, "Sending chat completion request to OpenAI API");
  nlohmann::json answer;
  auto read = [&answer](const utils::strict_json::Value& doc) { return read_completion(doc, answer); };
  auto done = detail::post_json(endpoint_of(*this), *body, read, settings);
  if (!done) {
    TRACE_ERROR(kTarget, "Error creating chat completion: {}", done.error().text);
    // The status and the hint that a later call may succeed are dropped here; callers get the text
    // alone.
    return tl::make_unexpected(done.error().text);
  }
  TRACE_INFO(kTarget, "Successfully received response from OpenAI API");
  TRACE_DEBUG(kTarget, "Full response: {}", answer.dump());
  TRACE_INFO(kTarget, "Chat completion generation completed successfully");
  return answer;
}

tl::expected<protocol::model::result::SyncStreamWrapper, std::string> LLMModel::stream(const nlohmann::json& messages,
                                                                                       const ChatParams& params) const {
  auto body = build_body(*this, messages, params, true);
  if (!body) return tl::make_unexpected(body.error());
  TRACE_INFO(kTarget, "Sending chat completion request to OpenAI API");
  // Success means that the body was valid and the reader thread was started. A refused connection
  // or an error answer shows up later, as an item of the stream.
  return protocol::model::result::SyncStreamWrapper(std::make_unique<SseChunkStream>(*this, std::move(*body)));
}

boost::asio::awaitable<tl::expected<protocol::model::result::ModelResult, std::string>> LLMModel::generate(
    nlohmann::json messages, float temperature, std::uint32_t max_tokens, float frequency_penalty) {
  using Result = tl::expected<protocol::model::result::ModelResult, std::string>;
  // Works on a copy of the model: the awaitable does not depend on this object staying alive, and
  // the pool's stop token can be set without changing the caller's model.
  auto work = [self = *this, messages = std::move(messages),
               params =
                   ChatParams{temperature, max_tokens, frequency_penalty}](std::stop_token stop) mutable -> Result {
    self.settings.stop = stop;
    auto answer = self.complete(messages, params);
    if (!answer) return tl::make_unexpected(answer.error());
    return protocol::model::result::ModelResult(protocol::model::result::Response{std::move(*answer)});
  };
  return blocking::run_stoppable(work);
}

}  // namespace model_hub
