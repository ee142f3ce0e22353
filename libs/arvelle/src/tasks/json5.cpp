#include "arvelle/tasks/json5.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

namespace arvelle::json5 {
namespace {

// Recursive descent bounded by kMaxDepth: the stack never grows with the text beyond it.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  tl::expected<Value, Error> document() {
    skip_space();
    auto v = value(0);
    if (!v) return v;
    skip_space();
    if (!err_.empty()) return tl::unexpected(err_);
    if (pos_ != s_.size()) return fail("trailing characters");
    return v;
  }

 private:
  tl::unexpected<Error> fail(std::string_view what) { return tl::unexpected(fmt::format("{} at byte {}", what, pos_)); }

  bool at_end() const { return pos_ >= s_.size(); }
  char peek(std::size_t ahead = 0) const { return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : '\0'; }
  bool starts(std::string_view w) const { return s_.substr(pos_, w.size()) == w; }

  // Length of a multi-byte white-space or line-terminator character at the position, or 0.
  std::size_t unicode_space() const {
    static constexpr std::string_view kSpaces[] = {
        "\xC2\xA0",     "\xEF\xBB\xBF", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE1\x9A\x80", "\xE2\x80\xAF", "\xE2\x81\x9F",
        "\xE3\x80\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
        "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A"};
    for (auto sp : kSpaces)
      if (starts(sp)) return sp.size();
    return 0;
  }

  void skip_space() {
    while (!at_end()) {
      char c = peek();
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
        ++pos_;
      } else if (auto n = unicode_space()) {
        pos_ += n;
      } else if (starts("//")) {
        while (!at_end() && peek() != '\n' && peek() != '\r' && !starts("\xE2\x80\xA8") && !starts("\xE2\x80\xA9"))
          ++pos_;
      } else if (starts("/*")) {
        auto end = s_.find("*/", pos_ + 2);
        if (end == std::string_view::npos) {
          err_ = fmt::format("unterminated comment at byte {}", pos_);
          pos_ = s_.size();
          return;
        }
        pos_ = end + 2;
      } else {
        return;
      }
    }
  }

  tl::expected<Value, Error> value(std::size_t depth) {
    if (!err_.empty()) return tl::unexpected(err_);
    if (at_end()) return fail("unexpected end of text");
    char c = peek();
    if (c == '{' || c == '[') {
      if (depth >= kMaxDepth) return fail("nested too deeply");
      return c == '{' ? object(depth + 1) : array(depth + 1);
    }
    if (c == '"' || c == '\'') {
      auto s = string();
      if (!s) return tl::unexpected(s.error());
      return Value{std::move(*s)};
    }
    if (starts("null")) return pos_ += 4, Value{nullptr};
    if (starts("true")) return pos_ += 4, Value{true};
    if (starts("false")) return pos_ += 5, Value{false};
    return number();
  }

  tl::expected<Value, Error> number() {
    Number n;
    if (peek() == '+' || peek() == '-') {
      n.signed_ = true;
      n.negative = peek() == '-';
      ++pos_;
    }
    if (starts("Infinity")) {
      pos_ += 8;
      n.kind = Number::Kind::Infinity;
      return Value{std::move(n)};
    }
    if (starts("NaN")) {
      pos_ += 3;
      n.kind = Number::Kind::NaN;
      return Value{std::move(n)};
    }
    if (peek() == '0' && (peek(1) == 'x' || peek(1) == 'X')) {
      pos_ += 2;
      auto start = pos_;
      while (std::isxdigit(static_cast<unsigned char>(peek()))) ++pos_;
      if (pos_ == start) return fail("invalid hexadecimal number");
      n.kind = Number::Kind::Hex;
      n.text = std::string(s_.substr(start, pos_ - start));
      return Value{std::move(n)};
    }
    auto start = pos_;
    bool int_digits = false, frac_digits = false;
    if (peek() == '0') {
      ++pos_;
      int_digits = true;
      if (std::isdigit(static_cast<unsigned char>(peek()))) return fail("leading zero");
    } else {
      while (std::isdigit(static_cast<unsigned char>(peek()))) ++pos_, int_digits = true;
    }
    n.integer = true;
    if (peek() == '.') {
      ++pos_;
      n.integer = false;
      while (std::isdigit(static_cast<unsigned char>(peek()))) ++pos_, frac_digits = true;
    }
    if (!int_digits && !frac_digits) return fail("expected a value");
    if (peek() == 'e' || peek() == 'E') {
      ++pos_;
      n.integer = false;
      if (peek() == '+' || peek() == '-') ++pos_;
      if (!std::isdigit(static_cast<unsigned char>(peek()))) return fail("invalid exponent");
      while (std::isdigit(static_cast<unsigned char>(peek()))) ++pos_;
    }
    n.text = std::string(s_.substr(start, pos_ - start));
    return Value{std::move(n)};
  }

  static void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  std::optional<std::uint32_t> hex_digits(std::size_t count) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < count; ++i) {
      char c = peek();
      if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
      v = v * 16 + static_cast<std::uint32_t>(
                       std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10));
      ++pos_;
    }
    return v;
  }

  tl::expected<std::string, Error> string() {
    const char quote = peek();
    ++pos_;
    std::string out;
    while (true) {
      if (at_end()) return fail("unterminated string");
      char c = peek();
      if (c == quote) {
        ++pos_;
        return out;
      }
      if (c == '\n' || c == '\r') return fail("line break in string");
      if (c != '\\') {
        out += c;
        ++pos_;
        continue;
      }
      ++pos_;
      if (at_end()) return fail("unterminated string");
      char e = peek();
      ++pos_;
      switch (e) {
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'v': out += '\v'; break;
        case '0':
          if (std::isdigit(static_cast<unsigned char>(peek()))) return fail("invalid escape");
          out += '\0';
          break;
        case 'x': {
          auto v = hex_digits(2);
          if (!v) return fail("invalid escape");
          append_utf8(out, *v);
          break;
        }
        case 'u': {
          auto v = hex_digits(4);
          if (!v) return fail("invalid escape");
          std::uint32_t cp = *v;
          if (cp >= 0xD800 && cp <= 0xDBFF && peek() == '\\' && peek(1) == 'u') {
            auto save = pos_;
            pos_ += 2;
            auto low = hex_digits(4);
            if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
            } else {
              pos_ = save;
            }
          }
          if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
          append_utf8(out, cp);
          break;
        }
        case '\r':
          if (peek() == '\n') ++pos_;
          break;
        case '\n': break;
        default:
          if (e >= '1' && e <= '9') return fail("invalid escape");
          if (static_cast<unsigned char>(e) == 0xE2 && (starts("\x80\xA8") || starts("\x80\xA9"))) {
            pos_ += 2;  // escaped line or paragraph separator: a line continuation
            break;
          }
          out += e;
      }
    }
  }

  static bool ident_start(unsigned char c) { return std::isalpha(c) || c == '_' || c == '$' || c >= 0x80; }
  static bool ident_part(unsigned char c) { return ident_start(c) || std::isdigit(c); }

  tl::expected<std::string, Error> key() {
    if (peek() == '"' || peek() == '\'') return string();
    std::string out;
    while (!at_end()) {
      unsigned char c = static_cast<unsigned char>(peek());
      if (c == '\\' && peek(1) == 'u') {
        pos_ += 2;
        auto v = hex_digits(4);
        if (!v) return fail("invalid escape in name");
        append_utf8(out, *v);
        continue;
      }
      if (c >= 0x80 && unicode_space()) break;
      if (out.empty() ? !ident_start(c) : !ident_part(c)) break;
      out += static_cast<char>(c);
      ++pos_;
    }
    if (out.empty()) return fail("expected a member name");
    return out;
  }

  tl::expected<Value, Error> object(std::size_t depth) {
    ++pos_;
    Object members;
    skip_space();
    while (true) {
      if (!err_.empty()) return tl::unexpected(err_);
      if (peek() == '}') {
        ++pos_;
        return Value{std::move(members)};
      }
      auto k = key();
      if (!k) return tl::unexpected(k.error());
      skip_space();
      if (peek() != ':') return fail("expected ':'");
      ++pos_;
      skip_space();
      auto v = value(depth);
      if (!v) return v;
      members.emplace_back(std::move(*k), std::move(*v));
      skip_space();
      if (peek() == ',') {
        ++pos_;
        skip_space();
      } else if (peek() != '}') {
        return fail("expected ',' or '}'");
      }
    }
  }

  tl::expected<Value, Error> array(std::size_t depth) {
    ++pos_;
    Array items;
    skip_space();
    while (true) {
      if (!err_.empty()) return tl::unexpected(err_);
      if (peek() == ']') {
        ++pos_;
        return Value{std::move(items)};
      }
      auto v = value(depth);
      if (!v) return v;
      items.push_back(std::move(*v));
      skip_space();
      if (peek() == ',') {
        ++pos_;
        skip_space();
      } else if (peek() != ']') {
        return fail("expected ',' or ']'");
      }
    }
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  Error err_;
};

std::optional<double> decimal_value(const Number& n) {
  errno = 0;
  const std::string text = n.text;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  if (std::isinf(v)) return std::nullopt;
  return n.negative ? -v : v;
}

std::optional<std::uint32_t> hex_value(const Number& n) {
  if (n.signed_) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(n.text.data(), n.text.data() + n.text.size(), v, 16);
  if (ec != std::errc() || v > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

std::optional<std::int64_t> integer_value(const Number& n) {
  std::string text = (n.negative ? "-" : "") + n.text;
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return v;
}

tl::expected<void, Error> check_number(const Number& n) {
  switch (n.kind) {
    case Number::Kind::Infinity:
    case Number::Kind::NaN: return {};
    case Number::Kind::Hex:
      if (!hex_value(n)) return tl::unexpected(fmt::format("number 0x{} out of range", n.text));
      return {};
    case Number::Kind::Decimal:
      if (n.integer ? !integer_value(n) : !decimal_value(n))
        return tl::unexpected(fmt::format("number {}{} out of range", n.negative ? "-" : "", n.text));
      return {};
  }
  return {};
}

}  // namespace

tl::expected<Value, Error> parse(std::string_view text) {
  if (text.size() > kMaxBytes) return tl::unexpected(fmt::format("text larger than {} bytes", kMaxBytes));
  return Parser(text).document();
}

tl::expected<std::int32_t, Error> to_i32(const Number& n) {
  double v = 0;
  switch (n.kind) {
    case Number::Kind::NaN: return 0;
    case Number::Kind::Infinity: v = n.negative ? -INFINITY : INFINITY; break;
    case Number::Kind::Hex: {
      auto h = hex_value(n);
      if (!h) return tl::unexpected(fmt::format("number 0x{} out of range", n.text));
      v = *h;
      break;
    }
    case Number::Kind::Decimal: {
      auto d = decimal_value(n);
      if (!d) return tl::unexpected(fmt::format("number {} out of range", n.text));
      v = *d;
      break;
    }
  }
  if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(std::trunc(v));
}

tl::expected<void, Error> check_readable(const Value& v) {
  if (const auto* n = std::get_if<Number>(&v.data)) return check_number(*n);
  if (const auto* a = std::get_if<Array>(&v.data)) {
    for (const auto& item : *a)
      if (auto r = check_readable(item); !r) return r;
  }
  if (const auto* o = std::get_if<Object>(&v.data)) {
    for (const auto& [k, item] : *o)
      if (auto r = check_readable(item); !r) return r;
  }
  return {};
}

tl::expected<nlohmann::json, Error> to_json(const Value& v) {
  return std::visit(
      [](const auto& x) -> tl::expected<nlohmann::json, Error> {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          return nlohmann::json();
        } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::string>) {
          return nlohmann::json(x);
        } else if constexpr (std::is_same_v<T, Number>) {
          if (auto r = check_number(x); !r) return tl::unexpected(r.error());
          switch (x.kind) {
            case Number::Kind::Infinity:
            case Number::Kind::NaN: return nlohmann::json();
            case Number::Kind::Hex: return nlohmann::json(static_cast<std::int64_t>(*hex_value(x)));
            case Number::Kind::Decimal:
              if (x.integer) return nlohmann::json(*integer_value(x));
              return nlohmann::json(*decimal_value(x));
          }
          return nlohmann::json();
        } else if constexpr (std::is_same_v<T, Array>) {
          nlohmann::json out = nlohmann::json::array();
          for (const auto& item : x) {
            auto j = to_json(item);
            if (!j) return j;
            out.push_back(std::move(*j));
          }
          return out;
        } else {
          nlohmann::json out = nlohmann::json::object();
          for (const auto& [k, item] : x) {
            auto j = to_json(item);
            if (!j) return j;
            out[k] = std::move(*j);
          }
          return out;
        }
      },
      v.data);
}

}  // namespace arvelle::json5
