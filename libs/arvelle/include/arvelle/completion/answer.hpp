#pragma once
// The model endpoint's answers, read with the strict record reader: a whole chat answer,
// one chunk of a streamed answer, and the error object of a refused call. Members these
// readers do not use are ignored; a member given twice or of the wrong type is refused.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "arvelle/completion/request.hpp"
#include "utils/strict_json.hpp"

namespace arvelle::completion {

struct Answer {
  std::vector<std::string> texts;  // one per choice, in order; empty for a choice without content
  Usage usage;                     // zeros when the answer has none
  nlohmann::json raw;
};
// "<reason> at line L column C" when the body is no chat answer.
utils::strict_json::Result<Answer> read_answer(std::string_view body);

struct Chunk {
  std::optional<std::string> error;  // reported by the provider in place of text: its message,
                                     // or the error's compact JSON without one
  std::optional<Usage> usage;        // the chunk that carries usage delivers no text
  std::string text;                  // the choices' delta contents, joined
};
// "failed to deserialize stream chunk: <reason>" for an unreadable chunk.
utils::strict_json::Result<Chunk> read_chunk(std::string_view data);

struct ApiError {
  std::optional<std::string> type;
  std::string message;  // the error object's compact JSON when it has no message
};
// None when the body holds no {"error": {...}} object.
std::optional<ApiError> read_api_error(std::string_view body);

}  // namespace arvelle::completion
