#pragma once
// Chat completions from an OpenAI-compatible "/chat/completions" endpoint, as whole
// answers or as a stream of chunks (server-sent events).

#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "model_hub/call_settings.hpp"
#include "protocol/model.hpp"

namespace model_hub {

struct ChatParams {
  float temperature = 0.0f;
  std::uint32_t max_tokens = 0;  // logged; no token limit is sent, the server bounds the answer
  float frequency_penalty = 0.0f;
};

class LLMModel final : public protocol::model::Model {
 public:
  LLMModel() = default;
  LLMModel(std::string endpoint, std::string api_key, std::string model, CallSettings settings = {})
      : endpoint(std::move(endpoint)),
        api_key(std::move(api_key)),
        model(std::move(model)),
        settings(std::move(settings)) {}

  // LLM_ENDPOINT, LLM_API_KEY, LLM_MODEL_NAME of the current configuration.
  static LLMModel from_config();

  // The whole answer, as the `Response` form of the result.
  boost::asio::awaitable<tl::expected<protocol::model::result::ModelResult, std::string>> generate(
      nlohmann::json messages, float temperature, std::uint32_t max_tokens, float frequency_penalty) override;

  // Blocking forms: the response object, or the stream of chunks (its items arrive as
  // the server sends them; a failure part-way, a chunk that cannot be read or an error
  // the server sends in the stream ends it with an error item).
  tl::expected<nlohmann::json, std::string> complete(const nlohmann::json& messages, const ChatParams& params) const;
  tl::expected<protocol::model::result::SyncStreamWrapper, std::string> stream(const nlohmann::json& messages,
                                                                               const ChatParams& params) const;

  std::string endpoint;
  std::string api_key;
  std::string model;
  CallSettings settings;
};

}  // namespace model_hub
