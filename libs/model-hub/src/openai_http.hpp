#pragma once
// The exchange with an OpenAI-compatible endpoint shared by the embedding and chat
// clients: bearer key, JSON body, OpenAI-style error objects, and the retry of
// rate-limited (429) answers with back-off.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "model_hub/call_settings.hpp"
#include "model_hub/setting_hints.hpp"
#include "utils/strict_json.hpp"

namespace model_hub::detail {

struct ClientError {
  enum class Kind { Http, Deserialize, Api } kind = Kind::Http;
  std::string text;  // display text, secrets masked
  // The endpoint could not be reached, timed out, or answered that it is overloaded or
  // failing (after the rate-limit retries): a later call may succeed.
  bool may_pass = false;
  long status = 0;  // of the answer, when one came
};

// Reads a successful answer: names what it lacks, or nothing when it was read.
using AnswerReader = std::function<std::optional<std::string>(const utils::strict_json::Value&)>;

struct Endpoint {
  std::string url;
  std::string api_key;
  std::string log_target;  // e.g. "model_hub::embedding"
  // The settings that name the server and its key, and the server's base URL, told to
  // the user with a failure they can mend.
  ServerSettings server = {};
  std::string base_url = {};
};

// Whose the failed call is (model_hub::call_fault).
utils::Fault fault_of(const ClientError& error);

// POSTs `body` and hands the successful answer to `read`.
tl::expected<void, ClientError> post_json(const Endpoint& endpoint, const nlohmann::ordered_json& body,
                                          const AnswerReader& read, const CallSettings& settings);

// POSTs `body` asking for a server-sent-event stream; `on_data` receives each event's data
// as it arrives ("[DONE]" ends the stream and is not passed on). A rate-limited answer is
// retried only while no event has been received.
tl::expected<void, ClientError> post_stream(const Endpoint& endpoint, const nlohmann::ordered_json& body,
                                            const std::function<bool(std::string_view data)>& on_data,
                                            const CallSettings& settings);

// The text of an OpenAI error object: "type: message (param: p) (code: c)", absent or
// null parts left out; or what the object lacks.
utils::strict_json::Result<std::string> api_error_text(const utils::strict_json::Value& error);

}  // namespace model_hub::detail
