/*
 * Reads a streamed reply for its consumer, one text piece per call of next(). Items come from the
 * shared ProviderStream in batches and are parsed by read_chunk(); their text is both returned and
 * gathered in text_. finish() copies the total into choice_ when the stream ends or is aborted.
 */
#include "arvelle/completion/streaming.hpp"

#include "arvelle/completion/answer.hpp"
#include "provider_stream.hpp"

namespace arvelle::completion {
namespace {

namespace asio = boost::asio;

}  // namespace

StreamingCompletionResponse::StreamingCompletionResponse(std::shared_ptr<detail::ProviderStream> source)
    : source_(std::move(source)), choice_(OneOrMany<Text>::one(Text{})) {}

StreamingCompletionResponse::~StreamingCompletionResponse() {
  if (source_) source_->close();
}

void StreamingCompletionResponse::abort() {
  if (source_) source_->close();
}

void StreamingCompletionResponse::finish() { choice_ = OneOrMany<Text>::one(Text{text_}); }

asio::awaitable<std::optional<tl::expected<std::string, CompletionError>>> StreamingCompletionResponse::next() {
  using Kind = detail::ProviderItem::Kind;
  while (true) {
    // Checked first, so that after abort() the items already taken are dropped and the text so far
    // becomes the answer.
    if (source_->stop.stop_requested()) {
      finish();
      co_return std::nullopt;
    }
    if (source_->taken.empty()) source_->taken = co_await source_->items.pop_all();
    // An empty batch marks the end of the stream.
    if (source_->taken.empty()) {
      finish();
      co_return std::nullopt;
    }
    auto item = std::optional<detail::ProviderItem>(std::move(source_->taken.front()));
    source_->taken.pop_front();
    switch (item->kind) {
      case Kind::Opened: continue;
      case Kind::OpenFailed:
      case Kind::Failed:
        co_return tl::expected<std::string, CompletionError>(tl::unexpect, CompletionError::response(item->text));
      case Kind::Data: break;
    }
    auto chunk = read_chunk(item->text);
    if (!chunk || chunk->error)
      co_return tl::expected<std::string, CompletionError>(
          tl::unexpect, CompletionError::response(chunk ? std::move(*chunk->error) : std::move(chunk.error())));
    // Usage is stored and the loop goes on to the next item.
    if (chunk->usage) {
      response_ = chunk->usage;
      continue;
    }
    // Appended before the move below empties chunk->text.
    text_ += chunk->text;
    co_return tl::expected<std::string, CompletionError>(std::move(chunk->text));
  }
}

}  // namespace arvelle::completion
