#pragma once
// What an agent asks of the model and what comes back.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "arvelle/completion/message.hpp"
#include "arvelle/one_or_many.hpp"

namespace arvelle::completion {

struct CompletionRequest {
  std::optional<std::string> preamble;  // the system prompt, sent first
  OneOrMany<Message> chat_history;
  std::optional<double> temperature;
  std::optional<std::uint64_t> max_tokens;
  std::optional<double> frequency_penalty;
};

struct Usage {
  std::uint64_t prompt_tokens = 0;
  std::uint64_t completion_tokens = 0;
  std::uint64_t total_tokens = 0;
};

struct CompletionResponse {
  OneOrMany<Text> choice;  // one part per choice, in the answer's order
  Usage usage;             // zeros when the answer has none
  nlohmann::json raw_response;
};

// The usage of a streamed answer, from the chunk that carried one.
using StreamResponse = Usage;

}  // namespace arvelle::completion
