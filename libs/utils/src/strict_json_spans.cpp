#include "utils/strict_json_spans.hpp"

#include <string>

namespace utils::strict_json {
namespace {

constexpr auto npos = std::string_view::npos;

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

std::size_t skip_space(std::string_view t, std::size_t i) {
  while (i < t.size() && is_space(t[i])) ++i;
  return i;
}

// One past the value that starts at `i`; npos when the text ends inside it or nothing
// stands there.
std::size_t value_end(std::string_view t, std::size_t i) {
  const std::size_t start = i;
  std::size_t depth = 0;
  bool in_string = false;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
        if (depth == 0) return i + 1;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      if (depth == 0) return i > start ? i : npos;  // closes what holds a bare value
      if (--depth == 0) return i + 1;
    } else if (depth == 0 && (c == ',' || c == ':' || is_space(c))) {
      return i > start ? i : npos;
    }
  }
  return depth == 0 && !in_string && i > start ? i : npos;
}

// The pieces of the object or array opening at the text's first non-blank character,
// each read by `piece` from its start (giving the index past it, or npos), separated by
// commas and followed by nothing but blanks.
template <class Piece>
bool walk(std::string_view t, char open, char close, Piece piece) {
  std::size_t i = skip_space(t, 0);
  if (i >= t.size() || t[i] != open) return false;
  i = skip_space(t, i + 1);
  if (i < t.size() && t[i] == close) return skip_space(t, i + 1) == t.size();
  while (true) {
    i = piece(i);
    if (i == npos) return false;
    i = skip_space(t, i);
    if (i >= t.size()) return false;
    if (t[i] == close) return skip_space(t, i + 1) == t.size();
    if (t[i] != ',') return false;
    i = skip_space(t, i + 1);
  }
}

}  // namespace

std::optional<MemberSpans> object_member_spans(std::string_view text) {
  MemberSpans members;
  const bool whole = walk(text, '{', '}', [&](std::size_t i) -> std::size_t {
    if (i >= text.size() || text[i] != '"') return npos;
    const std::size_t key_end = value_end(text, i);
    if (key_end == npos) return npos;
    std::size_t v = skip_space(text, key_end);
    if (v >= text.size() || text[v] != ':') return npos;
    v = skip_space(text, v + 1);
    const std::size_t end = value_end(text, v);
    if (end == npos) return npos;
    members.emplace_back(text.substr(i, key_end - i), text.substr(v, end - v));
    return end;
  });
  if (!whole) return std::nullopt;
  return members;
}

std::optional<std::vector<std::string_view>> array_element_spans(std::string_view text) {
  std::vector<std::string_view> elements;
  const bool whole = walk(text, '[', ']', [&](std::size_t i) -> std::size_t {
    const std::size_t end = value_end(text, i);
    if (end != npos) elements.push_back(text.substr(i, end - i));
    return end;
  });
  if (!whole) return std::nullopt;
  return elements;
}

}  // namespace utils::strict_json
