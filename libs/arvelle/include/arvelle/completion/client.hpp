#pragma once
// The runtime's one road to a language model: an OpenAI-compatible chat-completions
// client. Whole answers are retried with back-off on server errors and rate limits
// (never for "insufficient_quota"); streamed calls are never retried. Every call is
// bounded in time and ends when its awaiting operation is cancelled.
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "arvelle/completion/request.hpp"
#include "arvelle/completion/secret.hpp"
#include "arvelle/completion/streaming.hpp"
#include "arvelle/error.hpp"
#include "model_hub/call_settings.hpp"

namespace arvelle::completion {

class ArdoModel {
 public:
  // The base is used unchanged: requests go to base + "/chat/completions".
  ArdoModel(std::string api_base, std::string api_key, std::string model, model_hub::CallSettings settings = {});
  // LLM_ENDPOINT, LLM_API_KEY and LLM_MODEL_NAME of the configuration at the time of the call.
  static ArdoModel from_config();

  const std::string& model_name() const { return model_; }
  const std::string& api_base() const { return api_base_; }

  boost::asio::awaitable<tl::expected<CompletionResponse, CompletionError>> completion(CompletionRequest request) const;
  boost::asio::awaitable<tl::expected<StreamingCompletionResponse, CompletionError>> stream(
      CompletionRequest request) const;

  // The chat-completions body of a request.
  nlohmann::ordered_json request_body(const CompletionRequest& request, bool streamed) const;

 private:
  std::string api_base_;
  std::shared_ptr<const SecretString> api_key_;
  std::string model_;
  model_hub::CallSettings settings_;
};

}  // namespace arvelle::completion
