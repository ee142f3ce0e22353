#pragma once
// The text of one channel message as the page reads it: {"channel": ..., "payload": ...}.
// The page sinks are handed this text, so a message is rendered once, whatever the page.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmora_lib::shell {

std::string channel_message(const std::string& channel, const nlohmann::json& payload);

// The messages of one channel whose payload is a streamed body's bytes as the numbers
// 0..255 (the page turns them back into bytes). The same text as `channel_message` with
// that array, rendered straight from the bytes; the channel's part is rendered once and
// the room is kept from frame to frame, since a stream sends one message per token.
class BytesMessage {
 public:
  explicit BytesMessage(const std::string& channel);
  // Valid until the next call.
  std::string_view render(std::string_view bytes);

 private:
  std::string text_;
  std::size_t head_;
};

}  // namespace velmora_lib::shell
