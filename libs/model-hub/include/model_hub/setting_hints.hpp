#pragma once
// What the failure of a call to a model server adds to its own text: the setting whose
// value the user changes to mend it, with the address the call went to (credentials
// masked).
#include <string>
#include <string_view>

namespace model_hub {

// The settings that name one kind of model server and the key sent to it.
struct ServerSettings {
  std::string_view endpoint;
  std::string_view key;
};
inline constexpr ServerSettings kEmbeddingServer{"EMBEDDING_ENDPOINT", "INFINITY_API_KEY"};
inline constexpr ServerSettings kRerankerServer{"RERANKER_ENDPOINT", "INFINITY_API_KEY"};
inline constexpr ServerSettings kChatServer{"LLM_ENDPOINT", "LLM_API_KEY"};

// No server answered at `base_url`, the value of `setting`.
std::string unanswered_text(std::string_view setting, std::string_view base_url);

// A server answered the call to `url` with `status`. For a refused key (401, 403): the
// key's setting. For an answer no model server gives (`model_answer` false: its body is
// not the JSON of an answer or of an error object), unless the status is one a server
// gives while it is busy or failing for a while (429, 5xx but 501, which a plain web
// server gives for a method it does not take): the address, the status and the setting
// that names the server. Empty otherwise.
std::string answered_text(const ServerSettings& server, std::string_view url, long status, bool model_answer);

}  // namespace model_hub
