#include "utils/mask_secrets.hpp"

#include <algorithm>
#include <cctype>

namespace utils {
namespace {

constexpr std::string_view kMask = "***";

bool ends_token(char c) {
  return std::isspace(static_cast<unsigned char>(c)) || c == '"' || c == '\'' || c == '<' || c == '>' ||
         c == '`';
}

bool ends_authority(char c) { return c == '/' || c == '?' || c == '#' || ends_token(c); }

bool ends_query_value(char c) { return c == '&' || c == '#' || c == ';' || ends_token(c); }

bool iequals_at(std::string_view text, std::size_t pos, std::string_view word) {
  if (pos + word.size() > text.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[pos + i])) != word[i]) return false;
  }
  return true;
}

bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; }

// Masks the userinfo of every "scheme://user:password@host" in the text.
std::string mask_userinfo(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t sep = text.find("://", pos);
    if (sep == std::string_view::npos) break;
    std::size_t begin = sep + 3;
    std::size_t end = begin;
    while (end < text.size() && !ends_authority(text[end])) ++end;
    std::string_view authority = text.substr(begin, end - begin);
    std::size_t at = authority.rfind('@');
    out.append(text.substr(pos, begin - pos));
    if (at != std::string_view::npos) {
      std::string_view userinfo = authority.substr(0, at);
      std::size_t colon = userinfo.find(':');
      if (colon != std::string_view::npos) {
        out.append(userinfo.substr(0, colon + 1));
      }
      out.append(kMask);
      out.append(authority.substr(at));
    } else {
      out.append(authority);
    }
    pos = end;
  }
  out.append(text.substr(std::min(pos, text.size())));
  return out;
}

// Masks the value of every "api_key=" parameter.
std::string mask_api_keys(std::string_view text) {
  static constexpr std::string_view kName = "api_key=";
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (iequals_at(text, pos, kName) && (pos == 0 || !is_name_char(text[pos - 1]))) {
      out.append(text.substr(pos, kName.size()));
      pos += kName.size();
      std::size_t end = pos;
      while (end < text.size() && !ends_query_value(text[end])) ++end;
      if (end > pos) out.append(kMask);
      pos = end;
      continue;
    }
    out.push_back(text[pos]);
    ++pos;
  }
  return out;
}

}  // namespace

std::string mask_secrets(std::string_view text) { return mask_api_keys(mask_userinfo(text)); }

}  // namespace utils
