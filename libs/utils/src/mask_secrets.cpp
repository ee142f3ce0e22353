#include "utils/mask_secrets.hpp"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "utils/json_text.hpp"

namespace utils {
namespace {

constexpr std::string_view kMask = "***";

bool ends_token(char c) {
  return std::isspace(static_cast<unsigned char>(c)) || c == '"' || c == '\'' || c == '<' || c == '>' || c == '`';
}

bool is_slash(char c) { return c == '/' || c == '\\'; }

bool ends_authority(char c) { return is_slash(c) || c == '?' || c == '#' || ends_token(c); }

// Where the authority after the next "scheme:" and its slashes begins, however the
// slashes were escaped on the way ("://", ":\\/\\/"); npos when none follows.
std::size_t next_authority(std::string_view text, std::size_t pos) {
  for (std::size_t colon = text.find(':', pos); colon != std::string_view::npos; colon = text.find(':', colon + 1)) {
    std::size_t end = colon + 1;
    while (end < text.size() && is_slash(text[end])) ++end;
    if (end - colon > 2) return end;  // at least two slashes or backslashes
  }
  return std::string_view::npos;
}

bool ends_query_value(char c) { return c == '&' || c == '#' || c == ';' || ends_token(c); }

bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; }

// Masks the userinfo of every "scheme://user:password@host" in the text, its slashes
// written as they may be after escaping.
std::string mask_userinfo(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t begin = next_authority(text, pos);
    if (begin == std::string_view::npos) break;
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

// Masks the value of every "name=value" parameter whose name carries a credential.
std::string mask_parameters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (is_name_char(text[pos]) && (pos == 0 || !is_name_char(text[pos - 1]))) {
      std::size_t name_end = pos;
      while (name_end < text.size() && is_name_char(text[name_end])) ++name_end;
      out.append(text.substr(pos, name_end - pos));
      if (name_end < text.size() && text[name_end] == '=' && is_credential_name(text.substr(pos, name_end - pos))) {
        out.push_back('=');
        std::size_t end = name_end + 1;
        // A value masked already (in a string read and written again) keeps what follows it.
        if (text.substr(end, kMask.size()) == kMask) {
          end += kMask.size();
        } else {
          while (end < text.size() && !ends_query_value(text[end])) ++end;
        }
        if (end > name_end + 1) out.append(kMask);
        pos = end;
      } else {
        pos = name_end;
      }
      continue;
    }
    out.push_back(text[pos]);
    ++pos;
  }
  return out;
}

// The end of the JSON string that opens at `open` (a '"'), past its closing quote.
std::size_t string_end(std::string_view text, std::size_t open) {
  std::size_t i = open + 1;
  while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
  return std::min(i + 1, text.size());
}

// The end of the JSON value that starts at `pos`: a string, a literal or number, or a
// bracketed value counted by depth without a stack.
std::size_t value_end(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return pos;
  if (text[pos] == '"') return string_end(text, pos);
  if (text[pos] == '{' || text[pos] == '[') {
    std::size_t depth = 0, i = pos;
    while (i < text.size()) {
      const char c = text[i];
      if (c == '"') {
        i = string_end(text, i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if ((c == '}' || c == ']') && --depth == 0) return i + 1;
      ++i;
    }
    return i;
  }
  std::size_t i = pos;
  while (i < text.size() && text[i] != ',' && text[i] != '}' && text[i] != ']' &&
         !std::isspace(static_cast<unsigned char>(text[i])))
    ++i;
  return i;
}

// Replaces the value of every member named like a credential.
std::string mask_json_members(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (text[pos] != '"') {
      out.push_back(text[pos++]);
      continue;
    }
    const std::size_t end = string_end(text, pos);
    std::string name(text.substr(pos + 1, end - pos >= 2 ? end - pos - 2 : 0));
    if (name.find('\\') != std::string::npos) {
      const auto read = nlohmann::json::parse(text.substr(pos, end - pos), nullptr, false);
      if (read.is_string()) name = read.get<std::string>();
    }
    out.append(text.substr(pos, end - pos));
    pos = end;
    std::size_t colon = pos;
    while (colon < text.size() && std::isspace(static_cast<unsigned char>(text[colon]))) ++colon;
    if (colon >= text.size() || text[colon] != ':' || !is_credential_name(name)) continue;
    std::size_t value = colon + 1;
    while (value < text.size() && std::isspace(static_cast<unsigned char>(text[value]))) ++value;
    out.append(text.substr(pos, value - pos));
    out.append("\"***\"");
    pos = value_end(text, value);
  }
  return out;
}

// Masks JSON string literals by what they hold rather than by how they are written: a
// literal with escapes ("http:\/\/user:pw@host", "\u0026token=...") is read, masked with
// `mask`, and written again when that changed it. Literals without escapes, and text that
// is no valid literal, are left to the passes over the raw text.
template <class Mask>
std::string mask_escaped_strings(std::string_view text, Mask mask) {
  if (text.find('\\') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t open = text.find('"', pos);
    if (open == std::string_view::npos) break;
    const std::size_t end = string_end(text, open);
    out.append(text.substr(pos, open - pos));
    const std::string_view literal = text.substr(open, end - open);
    pos = end;
    if (literal.find('\\') == std::string_view::npos) {
      out.append(literal);
      continue;
    }
    const auto read = nlohmann::json::parse(literal, nullptr, false);
    if (!read.is_string()) {
      out.append(literal);
      continue;
    }
    const auto& value = read.get_ref<const std::string&>();
    const std::string masked = mask(value);
    if (masked == value || !json_text::append_string(out, masked)) out.append(literal);
  }
  out.append(text.substr(std::min(pos, text.size())));
  return out;
}

}  // namespace

bool is_credential_name(std::string_view name) {
  std::string folded;
  for (char c : name) {
    if (c == '-' || c == '_') continue;
    folded.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  auto has = [&](std::string_view word) { return folded.find(word) != std::string::npos; };
  auto ends = [&](std::string_view word) {
    return folded.size() >= word.size() && folded.compare(folded.size() - word.size(), word.size(), word) == 0;
  };
  return has("password") || has("passwd") || has("secret") || has("token") || has("credential") ||
         has("authorization") || has("cookie") || has("apikey") || ends("key") || folded == "pwd";
}

std::string mask_secrets(std::string_view text) {
  return mask_parameters(mask_userinfo(mask_escaped_strings(text, [](const std::string& v) { return mask_secrets(v); })));
}

std::string mask_header(std::string_view name, std::string_view value) {
  return is_credential_name(name) ? std::string(kMask) : mask_secrets(value);
}

std::string mask_body(std::string_view body) {
  const std::string read = mask_escaped_strings(body, [](const std::string& v) { return mask_body(v); });
  return mask_parameters(mask_userinfo(mask_json_members(read)));
}

}  // namespace utils
