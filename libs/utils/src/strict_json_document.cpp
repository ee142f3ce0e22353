#include "utils/strict_json_document.hpp"

#include <fmt/format.h>

#include <optional>
#include <vector>

#include "strict_json_parse.hpp"
#include "utils/utf8.hpp"

namespace utils::strict_json {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Steps through text the parser has accepted, so it may assume well-formed JSON.
class Walker {
 public:
  explicit Walker(std::string_view text) : text_(text) {}

  std::size_t pos = 0;

  char peek() {
    while (pos < text_.size() && is_space(text_[pos])) ++pos;
    return pos < text_.size() ? text_[pos] : '\0';
  }

  // Past the string at `pos`, returning its text.
  std::string string() {
    std::string out;
    ++pos;
    while (pos < text_.size() && text_[pos] != '"') {
      if (text_[pos] != '\\') {
        out += text_[pos++];
        continue;
      }
      const char kind = pos + 1 < text_.size() ? text_[pos + 1] : '\0';
      pos += 2;
      switch (kind) {
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned code = hex4();
          if (code >= 0xD800 && code < 0xDC00 && text_.substr(pos, 2) == "\\u") {
            pos += 2;
            code = 0x10000 + ((code - 0xD800) << 10) + (hex4() - 0xDC00);
          }
          out += utf8::from_u32(std::u32string(1, static_cast<char32_t>(code)));
          break;
        }
        default: out += kind;
      }
    }
    ++pos;
    return out;
  }

  // Past the value at `pos`.
  void value() {
    const char c = peek();
    if (c == '"') {
      string();
    } else if (c == '{' || c == '[') {
      std::size_t depth = 0;
      while (pos < text_.size()) {
        const char d = text_[pos];
        if (d == '"') {
          string();
          continue;
        }
        ++pos;
        if (d == '{' || d == '[') ++depth;
        if ((d == '}' || d == ']') && --depth == 0) return;
      }
    } else if (c == 't' || c == 'n') {
      pos += 4;
    } else if (c == 'f') {
      pos += 5;
    } else {
      while (pos < text_.size() && std::string_view("0123456789+-.eE").find(text_[pos]) != std::string_view::npos)
        ++pos;
    }
  }

  // Inside the object at `pos`, just past the colon of the `nth` (from 1) member named
  // `key`; false when it has fewer.
  bool member(std::string_view key, int nth, std::size_t* key_end = nullptr) {
    if (peek() != '{') return false;
    ++pos;
    int seen = 0;
    while (peek() == '"') {
      const std::string name = string();
      const std::size_t end = pos;
      peek();
      ++pos;  // ':'
      if (name == key && ++seen == nth) {
        if (key_end) *key_end = end;
        return true;
      }
      value();
      if (peek() == ',') ++pos;
    }
    return false;
  }

  // Inside the array at `pos`, at its element `index`; false when it has fewer.
  bool element(std::size_t index) {
    if (peek() != '[') return false;
    ++pos;
    for (std::size_t i = 0; i < index; ++i) {
      if (peek() == ']') return false;
      value();
      if (peek() == ',') ++pos;
    }
    return peek() != ']';
  }

 private:
  unsigned hex4() {
    unsigned code = 0;
    for (int i = 0; i < 4 && pos < text_.size(); ++i, ++pos) {
      const char h = text_[pos];
      code = code * 16 + static_cast<unsigned>(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
    }
    return code;
  }

  std::string_view text_;
};

struct Step {
  std::optional<std::string> key;  // none for an array element
  std::size_t index = 0;
};

// "a.b[2]" as steps; none when `path` is no path.
std::optional<std::vector<Step>> steps_of(std::string_view path) {
  if (path.empty() || path.find(' ') != std::string_view::npos) return std::nullopt;
  std::vector<Step> out;
  std::size_t i = 0;
  while (i < path.size()) {
    if (path[i] == '[') {
      const auto close = path.find(']', i);
      if (close == std::string_view::npos || close == i + 1) return std::nullopt;
      Step step;
      for (const char c : path.substr(i + 1, close - i - 1)) {
        if (c < '0' || c > '9') return std::nullopt;
        step.index = step.index * 10 + static_cast<std::size_t>(c - '0');
      }
      out.push_back(step);
      i = close + 1;
      continue;
    }
    if (path[i] == '.') {
      if (out.empty()) return std::nullopt;
      ++i;
    }
    const std::size_t start = i;
    while (i < path.size() && path[i] != '.' && path[i] != '[') ++i;
    if (i == start) return std::nullopt;
    out.push_back(Step{std::string(path.substr(start, i - start)), 0});
  }
  return out;
}

// The walker at the value the steps lead to; none when they lead nowhere.
std::optional<Walker> walk_to(std::string_view text, const std::vector<Step>& steps) {
  Walker w(text);
  for (const auto& step : steps) {
    if (step.key ? !w.member(*step.key, 1) : !w.element(step.index)) return std::nullopt;
  }
  w.peek();
  return w;
}

// Where in `text` a reader stopped with `reason` on the value at `at`.
std::size_t stop_offset(std::string_view text, Walker at, std::string_view reason) {
  constexpr std::string_view kDuplicate = "duplicate field `";
  if (reason.starts_with(kDuplicate)) {
    auto key = reason.substr(kDuplicate.size());
    key = key.substr(0, key.find('`'));
    Walker object = at;
    std::size_t key_end = 0;
    if (object.member(key, 2, &key_end)) return key_end - 1;
  }
  if (reason.starts_with("invalid type: sequence") || reason.starts_with("invalid type: map")) return at.pos;
  at.value();
  return at.pos == 0 ? 0 : std::min(at.pos, text.size()) - 1;
}

// True for "invalid length N, expected struct X with M elements" with N > M: read from
// text, the elements beyond the record's fields are text it cannot take.
bool longer_than_record(std::string_view reason) {
  constexpr std::string_view kLength = "invalid length ";
  if (!reason.starts_with(kLength)) return false;
  const auto with = reason.rfind(" with ");
  if (with == std::string_view::npos || reason.find(", expected struct ") == std::string_view::npos) return false;
  auto number = [](std::string_view digits, std::size_t& out) {
    out = 0;
    if (digits.empty()) return false;
    for (const char c : digits) {
      if (c < '0' || c > '9') return false;
      out = out * 10 + static_cast<std::size_t>(c - '0');
    }
    return true;
  };
  std::size_t given = 0, fields = 0;
  const auto given_text = reason.substr(kLength.size(), reason.find(',') - kLength.size());
  const auto rest = reason.substr(with + 6);
  return number(given_text, given) && number(rest.substr(0, rest.find(' ')), fields) && given > fields;
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// nlohmann's "parse error at line 1, column 5: syntax error while parsing value - invalid
// literal; last read: '...'" without the place (given apart) and the echoed input.
std::string syntax_message(std::string message) {
  if (message.starts_with("parse error")) {
    if (auto colon = message.find(": "); colon != std::string::npos) message.erase(0, colon + 2);
  }
  if (auto echo = message.find("; last read: "); echo != std::string::npos) {
    const auto expected = message.rfind("'; expected ");
    message.erase(echo, expected != std::string::npos && expected > echo ? expected + 1 - echo : std::string::npos);
  }
  return message;
}

}  // namespace

TextPosition position_at(std::string_view text, std::size_t offset) {
  TextPosition p{1, 0};
  if (text.empty()) return TextPosition{1, 1};
  if (offset >= text.size()) offset = text.size() - 1;
  for (std::size_t i = 0; i <= offset; ++i) {
    if (text[i] == '\n' && i < offset) {
      ++p.line;
      p.column = 0;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++p.column;
    }
  }
  if (p.column == 0) p.column = 1;
  return p;
}

std::string position_text(const TextPosition& position) {
  return fmt::format(" at line {} column {}", position.line, position.column);
}

tl::expected<Value, Failure> parse_document(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) return tl::unexpected(Failure{true, "expected value" + position_text({1, 1})});
  auto value = detail::parse_at(text);
  if (value) return std::move(*value);
  // Text that ends too early or closes a list or object after a comma says so in its own words.
  if (auto early = detail::early_end_or_trailing_comma(text)) return tl::unexpected(Failure{true, std::move(*early)});
  const auto& stop = value.error();
  if (stop.offset == 0) return tl::unexpected(Failure{true, stop.message});
  if (stop.after_value) {
    Walker w(text);
    w.value();
    w.peek();
    return tl::unexpected(Failure{true, std::string(kTrailingCharacters) + position_text(position_at(text, w.pos))});
  }
  // The parser counts the byte it could not take (one past the end at the end).
  return tl::unexpected(
      Failure{true, syntax_message(stop.message) + position_text(position_at(text, stop.offset - 1))});
}

// Records read from a value tree report an array longer than their fields as a length;
// read from text, the elements beyond are text the record cannot take.
namespace {

Failure place(std::string_view text, std::string_view error, bool path_in_message) {
  std::string_view reason = error;
  std::optional<Walker> at;
  if (auto colon = error.find(": "); colon != std::string_view::npos) {
    if (auto steps = steps_of(error.substr(0, colon))) {
      at = walk_to(text, *steps);
      if (at) reason = error.substr(colon + 2);
    }
  }
  if (!at) {
    at = Walker(text);
    at->peek();
  }
  const std::string_view path = error.substr(0, error.size() - reason.size());
  if (longer_than_record(reason)) reason = kTrailingCharacters;
  const std::string detail = (path_in_message ? std::string(path) : std::string()) + std::string(reason);
  const bool syntax = reason == kTrailingCharacters;
  return Failure{syntax, detail + position_text(position_at(text, stop_offset(text, *at, reason)))};
}

}  // namespace

Failure locate(std::string_view text, std::string_view error) { return place(text, error, true); }

Failure locate_unnamed(std::string_view text, std::string_view error) { return place(text, error, false); }

}  // namespace utils::strict_json
