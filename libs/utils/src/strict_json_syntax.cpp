// Where malformed text ends too early or closes a list or object after a comma: the
// first stop of a reader that walks the text once, front to back, so that the stop is
// named by what was open at the end of the text.
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "strict_json_parse.hpp"
#include "utils/strict_json_document.hpp"
#include "utils/utf8.hpp"

namespace utils::strict_json::detail {
namespace {

enum class Kind { Other, EofValue, EofObject, EofList, EofString, TrailingComma };

struct Stop {
  Kind kind;
  std::size_t at;  // the stop is placed before the byte at this index (serde's position of an index)
};

using Outcome = std::optional<Stop>;  // none: the value was read

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

class Scanner {
 public:
  explicit Scanner(std::string_view text) : t_(text) {}

  // The first stop of the text, or none when it holds one value (anything after it is
  // the trailing characters told elsewhere).
  Outcome document() { return value(0); }

 private:
  // Past white space; false at the end.
  bool more() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\n' || t_[i_] == '\t' || t_[i_] == '\r')) ++i_;
    return i_ < t_.size();
  }
  Stop end(Kind kind) const { return Stop{kind, t_.size()}; }
  Stop other() const { return Stop{Kind::Other, i_}; }

  Outcome value(std::size_t depth) {
    if (!more()) return end(Kind::EofValue);
    switch (t_[i_]) {
      case 'n': ++i_; return literal("ull");
      case 't': ++i_; return literal("rue");
      case 'f': ++i_; return literal("alse");
      case '"': ++i_; return string();
      case '[': ++i_; return list(depth + 1);
      case '{': ++i_; return object(depth + 1);
      case '-': ++i_; return number(i_ - 1);
      default: return is_digit(t_[i_]) ? number(i_) : other();
    }
  }

  Outcome literal(std::string_view rest) {
    for (const char c : rest) {
      if (i_ >= t_.size()) return end(Kind::EofValue);
      if (t_[i_] != c) return other();
      ++i_;
    }
    return std::nullopt;
  }

  Outcome digits() {
    if (i_ >= t_.size()) return end(Kind::EofValue);
    if (!is_digit(t_[i_])) return other();
    while (i_ < t_.size() && is_digit(t_[i_])) ++i_;
    return std::nullopt;
  }

  Outcome number(std::size_t start) {
    if (i_ >= t_.size()) return end(Kind::EofValue);
    if (t_[i_] == '0') {
      ++i_;
      if (i_ < t_.size() && is_digit(t_[i_])) return other();
    } else if (auto whole = digits()) {
      return whole;
    }
    if (i_ < t_.size() && t_[i_] == '.') {
      ++i_;
      if (auto fraction = digits()) return fraction;
    }
    if (i_ < t_.size() && (t_[i_] == 'e' || t_[i_] == 'E')) {
      ++i_;
      if (i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-')) ++i_;
      if (auto exponent = digits()) return exponent;
    }
    // A number beyond the doubles is refused where it stands ("number out of range").
    const std::string token(t_.substr(start, i_ - start));
    const double v = std::strtod(token.c_str(), nullptr);
    if (v == HUGE_VAL || v == -HUGE_VAL) return other();
    return std::nullopt;
  }

  // Four hex digits of a \u escape.
  std::optional<Stop> hex(unsigned& code) {
    if (i_ + 4 > t_.size()) return end(Kind::EofString);
    code = 0;
    for (int k = 0; k < 4; ++k, ++i_) {
      const char h = t_[i_];
      if (!is_hex(h)) return other();
      code = code * 16 + static_cast<unsigned>(is_digit(h) ? h - '0' : (h | 0x20) - 'a' + 10);
    }
    return std::nullopt;
  }

  // Just past the opening quote.
  Outcome string() {
    const std::size_t start = i_;
    while (true) {
      if (i_ >= t_.size()) return end(Kind::EofString);
      const char c = t_[i_];
      if (c == '"') {
        if (utf8::find_invalid(t_.substr(start, i_ - start))) return other();
        ++i_;
        return std::nullopt;
      }
      if (static_cast<unsigned char>(c) < 0x20) return other();
      ++i_;
      if (c != '\\') continue;
      if (i_ >= t_.size()) return end(Kind::EofString);
      const char e = t_[i_++];
      if (std::string_view("\"\\/bfnrt").find(e) != std::string_view::npos) continue;
      if (e != 'u') return other();
      unsigned code = 0;
      if (auto stop = hex(code)) return stop;
      if (code >= 0xDC00 && code <= 0xDFFF) return other();
      if (code < 0xD800 || code > 0xDBFF) continue;
      for (const char next : {'\\', 'u'}) {
        if (i_ >= t_.size()) return end(Kind::EofString);
        if (t_[i_] != next) return other();
        ++i_;
      }
      if (auto stop = hex(code)) return stop;
      if (code < 0xDC00 || code > 0xDFFF) return other();
    }
  }

  // Just past '['.
  Outcome list(std::size_t depth) {
    if (depth > kMaxDepth) return other();
    if (!more()) return end(Kind::EofList);
    if (t_[i_] == ']') {
      ++i_;
      return std::nullopt;
    }
    while (true) {
      if (auto stop = value(depth)) return stop;
      if (!more()) return end(Kind::EofList);
      if (t_[i_] == ']') {
        ++i_;
        return std::nullopt;
      }
      if (t_[i_] != ',') return other();
      ++i_;
      if (!more()) return end(Kind::EofValue);
      if (t_[i_] == ']') return Stop{Kind::TrailingComma, i_ + 1};
    }
  }

  // Just past '{'.
  Outcome object(std::size_t depth) {
    if (depth > kMaxDepth) return other();
    if (!more()) return end(Kind::EofObject);
    if (t_[i_] == '}') {
      ++i_;
      return std::nullopt;
    }
    while (true) {
      if (t_[i_] != '"') return other();
      ++i_;
      if (auto stop = string()) return stop;
      if (!more()) return end(Kind::EofObject);
      if (t_[i_] != ':') return other();
      ++i_;
      if (auto stop = value(depth)) return stop;
      if (!more()) return end(Kind::EofObject);
      if (t_[i_] == '}') {
        ++i_;
        return std::nullopt;
      }
      if (t_[i_] != ',') return other();
      ++i_;
      if (!more()) return end(Kind::EofValue);
      if (t_[i_] == '}') return Stop{Kind::TrailingComma, i_ + 1};
    }
  }

  std::string_view t_;
  std::size_t i_ = 0;
};

const char* message_of(Kind kind) {
  switch (kind) {
    case Kind::EofValue: return "EOF while parsing a value";
    case Kind::EofObject: return "EOF while parsing an object";
    case Kind::EofList: return "EOF while parsing a list";
    case Kind::EofString: return "EOF while parsing a string";
    case Kind::TrailingComma: return "trailing comma";
    case Kind::Other: break;
  }
  return "";
}

// The line of the byte at `index` and the characters before it on that line: the end of
// the text is "column 0" of an empty text or of a line just begun.
TextPosition position_before(std::string_view text, std::size_t index) {
  TextPosition p{1, 0};
  for (std::size_t k = 0; k < index && k < text.size(); ++k) {
    if (text[k] == '\n') {
      ++p.line;
      p.column = 0;
    } else if ((static_cast<unsigned char>(text[k]) & 0xC0) != 0x80) {
      ++p.column;
    }
  }
  return p;
}

}  // namespace

std::optional<std::string> early_end_or_trailing_comma(std::string_view text) {
  const auto stop = Scanner(text).document();
  if (!stop || stop->kind == Kind::Other) return std::nullopt;
  return message_of(stop->kind) + position_text(position_before(text, stop->at));
}

}  // namespace utils::strict_json::detail
