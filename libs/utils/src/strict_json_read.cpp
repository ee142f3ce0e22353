// The reader for text that is well formed, straight into a Value: one pass, no events,
// each string and number taken from the text at once. It gives up on anything else,
// so that the event parser (strict_json_events.cpp) says where and why the text stops.
// What it accepts and builds is exactly what the event parser accepts and builds.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <limits>

#include "byte_scan.hpp"
#include "strict_json_parse.hpp"
#include "utils/utf8.hpp"

namespace utils::strict_json::detail {
namespace {

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text), p_(text.data()), end_(text.data() + text.size()) {}

  // False when the text is no single well-formed value within the depth bound.
  bool document(Value& out) {
    // A byte-order mark at the very start is passed over, as the event parser does.
    if (p_ != end_ && static_cast<unsigned char>(*p_) == 0xEF) {
      if (end_ - p_ < 3 || std::memcmp(p_, "\xEF\xBB\xBF", 3) != 0) return false;
      p_ += 3;
    }
    if (!value(out)) return false;
    skip_space();
    if (p_ == end_) return true;
    // The event parser takes a NUL byte for the end of the input (what follows is not
    // read), though the depth check before it scans the whole text.
    return *p_ == '\0' && check_depth(text_).has_value();
  }

 private:
  // The byte loops run on a local pointer: a store to p_ would have to be ordered with
  // every byte read (a char may alias it).
  void skip_space() {
    const char* p = p_;
    while (p != end_ && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
    p_ = p;
  }

  bool value(Value& out) {
    skip_space();
    if (p_ == end_) return false;
    switch (*p_) {
      case '{': return object(out);
      case '[': return array(out);
      case '"': {
        std::string text;
        if (!string(text)) return false;
        out.data = std::move(text);
        return true;
      }
      case 't': return literal("true", out, true);
      case 'f': return literal("false", out, false);
      case 'n': return literal("null", out, nullptr);
      default: return number(out);
    }
  }

  template <typename T>
  bool literal(std::string_view word, Value& out, T v) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0)
      return false;
    p_ += word.size();
    out.data = v;
    return true;
  }

  // At an opening bracket: `more` when an element follows, else past the empty
  // container's closing bracket.
  bool open(char close, bool& more) {
    ++p_;
    if (++depth_ > kMaxDepth) return false;
    skip_space();
    more = p_ == end_ || *p_ != close;
    if (!more) ++p_;
    return true;
  }

  // After an element: `more` past a comma, else past the closing bracket.
  bool next(char close, bool& more) {
    skip_space();
    if (p_ == end_ || (*p_ != ',' && *p_ != close)) return false;
    more = *p_++ == ',';
    return true;
  }

  bool array(Value& out) {
    bool more = false;
    if (!open(']', more)) return false;
    Array items;
    while (more) {
      if (!value(items.emplace_back()) || !next(']', more)) return false;
    }
    --depth_;
    out.data = std::move(items);
    return true;
  }

  bool object(Value& out) {
    bool more = false;
    if (!open('}', more)) return false;
    Object members;
    while (more) {
      skip_space();
      if (p_ == end_ || *p_ != '"') return false;
      auto& member = members.emplace_back();
      if (!string(member.first)) return false;
      skip_space();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      if (!value(member.second) || !next('}', more)) return false;
    }
    --depth_;
    out.data = std::move(members);
    return true;
  }

  // At the opening quote; the text between the quotes, escapes resolved.
  bool string(std::string& out) {
    ++p_;
    for (;;) {
      // A run of bytes taken as they stand: none is a quote, a backslash or a control
      // character, and together they must be well-formed UTF-8.
      const char* run = p_;
      bool wide = false;
      const char* p = byte_scan::skip_json_plain(p_, end_, wide);
      while (p != end_) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\' || c < 0x20) break;
        wide |= c >= 0x80;
        ++p;
      }
      p_ = p;
      const std::string_view plain(run, static_cast<std::size_t>(p_ - run));
      if (wide && utf8::find_invalid(plain)) return false;
      out.append(plain);
      if (p_ == end_) return false;
      if (*p_ == '"') {
        ++p_;
        return true;
      }
      if (*p_ != '\\' || !escape(out)) return false;
    }
  }

  // At a backslash; appends the character it stands for.
  bool escape(std::string& out) {
    if (end_ - p_ < 2) return false;
    const char kind = p_[1];
    p_ += 2;
    switch (kind) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return false;
    }
    std::uint32_t code = 0;
    if (!hex4(code)) return false;
    if (code >= 0xDC00 && code <= 0xDFFF) return false;  // a low surrogate on its own
    if (code >= 0xD800 && code <= 0xDBFF) {
      std::uint32_t low = 0;
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
      p_ += 2;
      if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    utf8::append_code_point(out, code);
    return true;
  }

  bool hex4(std::uint32_t& code) {
    if (end_ - p_ < 4) return false;
    for (int i = 0; i < 4; ++i, ++p_) {
      const char h = *p_;
      std::uint32_t digit;
      if (h >= '0' && h <= '9') digit = static_cast<std::uint32_t>(h - '0');
      else if (h >= 'a' && h <= 'f') digit = static_cast<std::uint32_t>(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F') digit = static_cast<std::uint32_t>(h - 'A' + 10);
      else return false;
      code = code * 16 + digit;
    }
    return true;
  }

  // Of a number beyond double's range, as the event parser reads it: the C library's
  // value (zero for an underflow, infinity for an overflow), with '.' as the point
  // whatever the process's locale.
  static double c_library_value(const char* start, const char* end) {
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    const std::string text(start, end);
    return strtod_l(text.c_str(), nullptr, c_locale);
  }

  bool digit() const { return p_ != end_ && *p_ >= '0' && *p_ <= '9'; }
  void digits() {
    const char* p = p_;
    while (p != end_ && static_cast<unsigned char>(*p - '0') < 10) ++p;
    p_ = p;
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?; integers that fit keep their kind
  // (unsigned only beyond the signed range), the rest are floating point as written.
  bool number(Value& out) {
    const char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    if (!digit()) return false;
    if (*p_ == '0') ++p_;
    else digits();
    bool integer = true;
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      if (!digit()) return false;
      digits();
      integer = false;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digit()) return false;
      digits();
      integer = false;
    }
    if (integer) {
      if (negative) {
        std::int64_t n = 0;
        if (std::from_chars(start, p_, n).ec == std::errc()) {
          out.data = n;
          return true;
        }
      } else {
        std::uint64_t n = 0;
        if (std::from_chars(start, p_, n).ec == std::errc()) {
          if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            out.data = static_cast<std::int64_t>(n);
          else
            out.data = n;
          return true;
        }
      }
    }
    // Integers beyond 64 bits are read as floating point too.
    double v = 0;
    const auto read = std::from_chars(start, p_, v).ec;
    if (read == std::errc::result_out_of_range) v = c_library_value(start, p_);
    else if (read != std::errc()) return false;
    if (!std::isfinite(v)) return false;  // refused as an overflow
    out.data = Float{v, std::string(start, p_)};
    return true;
  }

  std::string_view text_;
  const char* p_;
  const char* end_;
  std::size_t depth_ = 0;
};

}  // namespace

std::optional<Value> read_well_formed(std::string_view text) {
  Reader reader(text);
  Value out;
  if (!reader.document(out)) return std::nullopt;
  return out;
}

}  // namespace utils::strict_json::detail
