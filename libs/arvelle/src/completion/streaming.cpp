#include "arvelle/completion/streaming.hpp"

#include <nlohmann/json.hpp>

#include "provider_stream.hpp"
#include "utils/strict_json.hpp"

namespace arvelle::completion {
namespace {

namespace asio = boost::asio;

// One provider chunk: its usage (which replaces its text) or the text of its choices' deltas.
struct Chunk {
  std::optional<Usage> usage;
  std::string text;
};

tl::expected<Chunk, CompletionError> read_chunk(const std::string& data) {
  auto doc = utils::strict_json::parse_json(data).value_or(nlohmann::json());
  if (!doc.is_object())
    return tl::unexpected(CompletionError::response("failed to deserialize stream chunk: " + data.substr(0, 200)));
  if (doc.contains("error") && !doc["error"].is_null()) {
    const auto& e = doc["error"];
    auto text =
        e.is_object() && e.contains("message") && e["message"].is_string() ? e["message"].get<std::string>() : e.dump();
    return tl::unexpected(CompletionError::response(text));
  }
  Chunk chunk;
  if (doc.contains("usage") && doc["usage"].is_object()) {
    const auto& u = doc["usage"];
    auto count = [&](const char* key) -> std::uint64_t {
      return u.contains(key) && u[key].is_number_unsigned() ? u[key].get<std::uint64_t>() : 0;
    };
    chunk.usage = Usage{count("prompt_tokens"), count("completion_tokens"), count("total_tokens")};
    return chunk;
  }
  if (doc.contains("choices") && doc["choices"].is_array()) {
    for (const auto& choice : doc["choices"]) {
      if (!choice.is_object() || !choice.contains("delta") || !choice["delta"].is_object()) continue;
      const auto& content = choice["delta"].value("content", nlohmann::json());
      if (content.is_string()) chunk.text += content.get<std::string>();
    }
  }
  return chunk;
}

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
    if (source_->stop.stop_requested()) {
      finish();
      co_return std::nullopt;
    }
    auto item = co_await source_->items.pop();
    if (!item) {
      finish();
      co_return std::nullopt;
    }
    switch (item->kind) {
      case Kind::Opened: continue;
      case Kind::OpenFailed:
      case Kind::Failed:
        co_return tl::expected<std::string, CompletionError>(tl::unexpect, CompletionError::response(item->text));
      case Kind::Data: break;
    }
    auto chunk = read_chunk(item->text);
    if (!chunk) co_return tl::expected<std::string, CompletionError>(tl::unexpect, chunk.error());
    if (chunk->usage) {
      response_ = chunk->usage;
      continue;
    }
    text_ += chunk->text;
    co_return tl::expected<std::string, CompletionError>(std::move(chunk->text));
  }
}

}  // namespace arvelle::completion
