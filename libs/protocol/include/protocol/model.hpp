#pragma once
// The chat-completion interface behind which a model client sits, and the forms in
// which it answers.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace protocol::model {

namespace result {

// OpenAI-compatible chat-completion records, passed through unread.
using ChatCompletionResponse = nlohmann::json;
using ChatCompletionChunk = nlohmann::json;

struct ChatError {
  std::string message;
};

using StreamItem = tl::expected<ChatCompletionChunk, ChatError>;

// A stream of chunks: each next() yields the next item, or nothing at its end.
class ChunkStream {
 public:
  virtual ~ChunkStream() = default;
  virtual boost::asio::awaitable<std::optional<StreamItem>> next() = 0;
};

// Owns one chunk stream and yields exactly its items, in order, adding nothing.
class SyncStreamWrapper {
 public:
  explicit SyncStreamWrapper(std::unique_ptr<ChunkStream> inner) : inner_(std::move(inner)) {}
  boost::asio::awaitable<std::optional<StreamItem>> next() { return inner_->next(); }

 private:
  std::unique_ptr<ChunkStream> inner_;
};

struct Response {
  ChatCompletionResponse body;
};
struct NoResponse {};

using ModelResult = std::variant<Response, SyncStreamWrapper, NoResponse>;

}  // namespace result

class Model {
 public:
  virtual ~Model() = default;
  // messages: a JSON array of chat messages in the OpenAI-compatible format.
  virtual boost::asio::awaitable<tl::expected<result::ModelResult, std::string>> generate(nlohmann::json messages,
                                                                                          float temperature,
                                                                                          std::uint32_t max_tokens,
                                                                                          float frequency_penalty) = 0;
};

}  // namespace protocol::model
