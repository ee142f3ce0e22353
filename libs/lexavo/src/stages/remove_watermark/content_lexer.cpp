#include <optional>

#include "lexavo/stages/remove_watermark.hpp"

namespace lexavo::stages {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\0'; }
bool is_delimiter(char c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' ||
         c == '%';
}
bool is_regular(char c) { return !is_space(c) && !is_delimiter(c); }

// The end of inline image data that starts at `i`: just before an "EI" that stands
// between white space (or the end).
std::size_t inline_image_end(std::string_view s, std::size_t i) {
  for (std::size_t j = i; j + 1 < s.size(); ++j) {
    if (s[j] == 'E' && s[j + 1] == 'I' && (j == 0 || is_space(s[j - 1])) && (j + 2 == s.size() || is_space(s[j + 2])))
      return j;
  }
  return s.size();
}

}  // namespace

std::vector<ContentToken> tokenize_content(std::string_view s) {
  std::vector<ContentToken> tokens;
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const char c = s[i];
    if (is_space(c)) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    ContentToken::Kind kind = ContentToken::Kind::Other;
    if (c == '%') {
      while (i < n && s[i] != '\n' && s[i] != '\r') ++i;
      continue;
    } else if (c == '(') {
      int depth = 0;
      for (; i < n; ++i) {
        if (s[i] == '\\') {
          ++i;
        } else if (s[i] == '(') {
          ++depth;
        } else if (s[i] == ')' && --depth == 0) {
          ++i;
          break;
        }
      }
    } else if (c == '<' && i + 1 < n && s[i + 1] == '<') {
      i += 2;
    } else if (c == '>' && i + 1 < n && s[i + 1] == '>') {
      i += 2;
    } else if (c == '<') {
      while (i < n && s[i] != '>') ++i;
      if (i < n) ++i;
    } else if (c == '/') {
      ++i;
      while (i < n && is_regular(s[i])) ++i;
      kind = ContentToken::Kind::Name;
    } else if (is_delimiter(c)) {
      ++i;
    } else {
      while (i < n && is_regular(s[i])) ++i;
      const auto word = s.substr(start, i - start);
      const bool number = word.find_first_not_of("+-.0123456789") == std::string_view::npos;
      kind = number ? ContentToken::Kind::Other : ContentToken::Kind::Operator;
      if (word == "ID") {
        tokens.push_back({kind, start, i});
        // One white-space byte, then binary data up to "EI".
        std::size_t data = i < n ? i + 1 : i;
        std::size_t data_end = inline_image_end(s, data);
        tokens.push_back({ContentToken::Kind::Other, data, data_end});
        i = data_end;
        continue;
      }
    }
    tokens.push_back({kind, start, i});
  }
  return tokens;
}

namespace {

bool is_op(std::string_view s, const ContentToken& t, std::string_view op) {
  return t.kind == ContentToken::Kind::Operator && s.substr(t.begin, t.end - t.begin) == op;
}

// The byte range of the first artifact sequence, or none.
std::optional<std::pair<std::size_t, std::size_t>> first_artifact(std::string_view s) {
  const auto tokens = tokenize_content(s);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const auto& t = tokens[i];
    if (t.kind != ContentToken::Kind::Name || s.substr(t.begin, t.end - t.begin) != "/Artifact") continue;
    std::size_t j = i;
    while (j < tokens.size() && !is_op(s, tokens[j], "BDC")) ++j;
    if (j == tokens.size()) return std::nullopt;
    int depth = 0;
    for (std::size_t k = j; k < tokens.size(); ++k) {
      if (is_op(s, tokens[k], "BDC") || is_op(s, tokens[k], "BMC")) ++depth;
      if (is_op(s, tokens[k], "EMC") && --depth == 0) return std::make_pair(t.begin, tokens[k].end);
    }
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

bool remove_watermark_sequences(std::string& content) {
  bool removed = false;
  while (content.size() > 8) {
    auto range = first_artifact(content);
    if (!range) break;
    const std::string_view sequence = std::string_view(content).substr(range->first, range->second - range->first);
    if (sequence.find("/Subtype") == std::string_view::npos || sequence.find("Watermark") == std::string_view::npos)
      break;
    content.erase(range->first, range->second - range->first);
    removed = true;
  }
  return removed;
}

}  // namespace lexavo::stages
