#pragma once
// A streamed answer: text deltas as the provider sends them, the accumulated text, and
// the usage of the final chunk. Reading is paced by the consumer: the provider is read
// at most a bounded number of events ahead of the deltas asked for. Dropping the stream, or its abort switch,
// stops reading and closes the connection.
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "arvelle/completion/request.hpp"
#include "arvelle/error.hpp"

namespace arvelle::completion {

namespace detail {
struct ProviderStream;
}

class StreamingCompletionResponse {
 public:
  explicit StreamingCompletionResponse(std::shared_ptr<detail::ProviderStream> source);
  ~StreamingCompletionResponse();
  StreamingCompletionResponse(StreamingCompletionResponse&&) noexcept = default;
  StreamingCompletionResponse& operator=(StreamingCompletionResponse&&) noexcept = default;

  // The next delta (possibly empty) or an error item; nothing once the stream has ended.
  boost::asio::awaitable<std::optional<tl::expected<std::string, CompletionError>>> next();
  // Ends the stream at its next poll and wakes a waiting consumer; may be called from any thread.
  void abort();

  const std::string& text() const { return text_; }
  const OneOrMany<Text>& choice() const { return choice_; }
  const std::optional<StreamResponse>& response() const { return response_; }

 private:
  void finish();
  std::shared_ptr<detail::ProviderStream> source_;
  std::string text_;
  OneOrMany<Text> choice_;
  std::optional<StreamResponse> response_;
};

}  // namespace arvelle::completion
