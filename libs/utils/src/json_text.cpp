#include "utils/json_text.hpp"

#include "byte_scan.hpp"
#include "utils/utf8.hpp"

namespace utils::json_text {

namespace {

// nlohmann's escapes: the short forms, other control characters as \u00xx (lower-case hex);
// DEL and everything from U+0080 on stay as they are.
bool plain(unsigned char c) { return c >= 0x20 && c != '"' && c != '\\'; }

void append_escaped(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: {
      const char code[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(code, sizeof code);
    }
  }
}

}  // namespace

bool append_string(std::string& out, std::string_view text) {
  if (utf8::find_invalid(text)) return false;
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet appended
  const char* const end = text.data() + text.size();
  bool high = false;  // not needed: the UTF-8 was checked above
  for (std::size_t i = 0; i < text.size(); ++i) {
    i = static_cast<std::size_t>(byte_scan::skip_json_plain(text.data() + i, end, high) - text.data());
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (plain(c)) continue;
    out.append(text.data() + run, i - run);
    append_escaped(out, c);
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
  return true;
}

}  // namespace utils::json_text
