#pragma once
// What the failure of a call to a model server adds to its own text: the setting whose
// value the user changes to mend it, with the address the call went to (credentials
// masked).
#include <string>
#include <string_view>

#include "utils/fault.hpp"

namespace model_hub {

// The settings that name one kind of model server, the key sent to it and the model asked for.
struct ServerSettings {
  std::string_view endpoint;
  std::string_view key;
  std::string_view model;
};
inline constexpr ServerSettings kEmbeddingServer{"EMBEDDING_ENDPOINT", "INFINITY_API_KEY", "EMBEDDING_MODEL"};
inline constexpr ServerSettings kRerankerServer{"RERANKER_ENDPOINT", "INFINITY_API_KEY", "RERANKER_MODEL"};
inline constexpr ServerSettings kChatServer{"LLM_ENDPOINT", "LLM_API_KEY", "LLM_MODEL_NAME"};

// No server answered at `base_url`, the value of `setting`.
std::string unanswered_text(std::string_view setting, std::string_view base_url);

// A server answered the call to `url` with `status`. For a refused key (401, 403): the
// key's setting. For a model it does not serve (404 with an error object): the model's
// setting. For a call it does not take (501 with an error object): the setting that names
// the server. For an
// answer no model server gives (`model_answer` false: its body is
// not the JSON of an answer or of an error object), unless the status is one a server
// gives while it is busy or failing for a while (429, 5xx but 501, which a plain web
// server gives for a method it does not take): the address, the status and the setting
// that names the server. Empty otherwise.
std::string answered_text(const ServerSettings& server, std::string_view url, long status, bool model_answer);

// Whose a failed call is: away for now (`may_pass`: unreachable for a while, busy or
// failing), the settings' (the server refused, serves no such model or call, or is not
// there: `garbage` false), or the server's garbage (`garbage`: an answer that cannot be
// read).
utils::Fault call_fault(bool may_pass, bool garbage, long status);

}  // namespace model_hub
