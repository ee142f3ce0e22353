/*
 * Percent-encodes text for URLs and builds form bodies. Both encoders copy a short list of bytes
 * as they are and send the rest through one hex escaper, working byte by byte, so a multi-byte
 * character becomes several escapes. They differ on three characters: a space is %20 or +, and ~
 * and * swap sides.
 */
#include "utils/url_encode.hpp"

namespace utils::url_encode {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool alnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

void escape(std::string& out, unsigned char c) {
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0x0f]);
}

}  // namespace

std::string percent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') out.push_back(static_cast<char>(c));
    else escape(out, c);
  }
  return out;
}

std::string form_value(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (alnum(c) || c == '*' || c == '-' || c == '.' || c == '_') out.push_back(static_cast<char>(c));
    else if (c == ' ') out.push_back('+');
    else escape(out, c);
  }
  return out;
}

std::string form(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    // Each pair writes '=', so out is non-empty after the first one even when its key and value
    // are empty: two such pairs give "=&=".
    if (!out.empty()) out.push_back('&');
    out += form_value(key);
    out.push_back('=');
    out += form_value(value);
  }
  return out;
}

}  // namespace utils::url_encode
