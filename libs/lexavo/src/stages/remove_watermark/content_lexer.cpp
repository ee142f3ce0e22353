#include <optional>
#include <utility>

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

std::optional<ContentToken> ContentLexer::next() {
  if (pending_) return std::exchange(pending_, std::nullopt);
  const std::string_view s = content_;
  const std::size_t n = s.size();
  std::size_t& i = at_;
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
        // One white-space byte, then binary data up to "EI".
        const std::size_t data = i < n ? i + 1 : i;
        const std::size_t data_end = inline_image_end(s, data);
        pending_ = ContentToken{ContentToken::Kind::Other, data, data_end};
        i = data_end;
      }
    }
    return ContentToken{kind, start, i};
  }
  return std::nullopt;
}

std::vector<ContentToken> tokenize_content(std::string_view s) {
  std::vector<ContentToken> tokens;
  ContentLexer lexer(s);
  while (auto t = lexer.next()) tokens.push_back(*t);
  return tokens;
}

namespace {

bool is_op(std::string_view s, const ContentToken& t, std::string_view op) {
  return t.kind == ContentToken::Kind::Operator && s.substr(t.begin, t.end - t.begin) == op;
}

}  // namespace

bool remove_watermark_sequences(std::string& content) {
  if (content.find("/Artifact") == std::string::npos) return false;
  // One pass: each watermark sequence (from its "/Artifact" through the EMC that balances
  // the first BDC after it) is left out of the copy; the first artifact sequence that is
  // no watermark, or that is never closed, ends the removal.
  const std::string_view s = content;
  ContentLexer lexer(s);
  std::string kept;
  std::size_t copied = 0;
  bool removed = false;
  while (auto t = lexer.next()) {
    if (t->kind != ContentToken::Kind::Name || s.substr(t->begin, t->end - t->begin) != "/Artifact") continue;
    auto u = t;
    while (u && !is_op(s, *u, "BDC")) u = lexer.next();
    std::optional<std::size_t> end;
    for (int depth = 0; u; u = lexer.next()) {
      if (is_op(s, *u, "BDC") || is_op(s, *u, "BMC")) ++depth;
      if (is_op(s, *u, "EMC") && --depth == 0) {
        end = u->end;
        break;
      }
    }
    if (!end) break;
    const std::string_view sequence = s.substr(t->begin, *end - t->begin);
    if (sequence.find("/Subtype") == std::string_view::npos || sequence.find("Watermark") == std::string_view::npos)
      break;
    kept.append(s.substr(copied, t->begin - copied));
    copied = *end;
    removed = true;
  }
  if (!removed) return false;
  kept.append(s.substr(copied));
  content = std::move(kept);
  return true;
}

}  // namespace lexavo::stages
