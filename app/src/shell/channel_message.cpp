#include "velmora_lib/shell/channel_message.hpp"

#include <array>
#include <cstring>

namespace velmora_lib::shell {
namespace {

// Each byte's decimal digits with the comma that follows, and how many characters of it
// are used.
struct Number {
  std::array<char, 4> text;
  unsigned char size;
};

constexpr std::array<Number, 256> numbers() {
  std::array<Number, 256> out{};
  for (unsigned v = 0; v < 256; ++v) {
    Number& n = out[v];
    unsigned char at = 0;
    if (v >= 100) n.text[at++] = static_cast<char>('0' + v / 100);
    if (v >= 10) n.text[at++] = static_cast<char>('0' + v / 10 % 10);
    n.text[at++] = static_cast<char>('0' + v % 10);
    n.text[at++] = ',';
    n.size = at;
  }
  return out;
}

constexpr std::array<Number, 256> kNumbers = numbers();

}  // namespace

std::string channel_message(const std::string& channel, const nlohmann::json& payload) {
  return nlohmann::json{{"channel", channel}, {"payload", payload}}.dump();
}

BytesMessage::BytesMessage(const std::string& channel)
    : text_("{\"channel\":" + nlohmann::json(channel).dump() + ",\"payload\":["), head_(text_.size()) {}

std::string_view BytesMessage::render(std::string_view bytes) {
  // At most four characters a byte, and "]}" after the last.
  text_.resize(head_ + 4 * bytes.size() + 2);
  char* out = text_.data() + head_;
  for (unsigned char c : bytes) {
    const Number& n = kNumbers[c];
    std::memcpy(out, n.text.data(), 4);
    out += n.size;
  }
  if (!bytes.empty()) --out;  // the last number's comma
  *out++ = ']';
  *out++ = '}';
  text_.resize(static_cast<std::size_t>(out - text_.data()));
  return text_;
}

}  // namespace velmora_lib::shell
