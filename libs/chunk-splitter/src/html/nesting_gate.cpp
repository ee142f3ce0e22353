/*
 * Estimates, in one pass over the raw markup, how deep the parser's stack of open elements would
 * grow and how often it would reopen formatting elements. The scanner reads tags without building
 * a tree and feeds them to OpenElements, which imitates the stack and the formatting list. Start
 * tags may close other elements first, end tags pop down to their match, and text or inline tags
 * reopen formatting that was cut off. The totals go to the caller, which decides whether to parse.
 */
#include "html/nesting_gate.hpp"

#include <cctype>
#include <initializer_list>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace chunk_splitter::html {
namespace {

bool in(std::string_view name, std::initializer_list<std::string_view> set) {
  for (auto s : set)
    if (s == name) return true;
  return false;
}

// These elements have no content, so they are never pushed and add no depth.
bool is_void(std::string_view n) {
  return in(n, {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param", "source", "track",
                "wbr", "keygen", "frame", "basefont", "bgsound", "image"});
}

bool is_raw_text(std::string_view n) {
  return in(n, {"script", "style", "xmp", "iframe", "noembed", "noframes", "textarea", "title"});
}

// Start tags that implicitly close an open element of the returned names.
std::span<const std::string_view> closes(std::string_view n) {
  // The arrays are static because the function returns spans that point into them.
  static constexpr std::string_view p[] = {"p"};
  static constexpr std::string_view li[] = {"li", "p"};
  static constexpr std::string_view dd[] = {"dt", "dd", "p"};
  static constexpr std::string_view option[] = {"option"};
  static constexpr std::string_view optgroup[] = {"option", "optgroup"};
  static constexpr std::string_view tr[] = {"tr", "td", "th"};
  static constexpr std::string_view td[] = {"td", "th"};
  static constexpr std::string_view section[] = {"thead", "tbody", "tfoot", "tr", "td", "th"};
  static constexpr std::string_view rt[] = {"rt", "rp"};
  if (in(n, {"address", "article",  "aside",      "blockquote", "center",  "details", "dialog", "dir",  "div",
             "dl",      "fieldset", "figcaption", "figure",     "footer",  "header",  "hgroup", "main", "menu",
             "nav",     "ol",       "p",          "section",    "summary", "ul",      "h1",     "h2",   "h3",
             "h4",      "h5",       "h6",         "pre",        "listing", "form",    "table",  "hr"}))
    return p;
  if (n == "li") return li;
  if (n == "dt" || n == "dd") return dd;
  if (n == "option") return option;
  if (n == "optgroup") return optgroup;
  if (n == "tr") return tr;
  if (n == "td" || n == "th") return td;
  if (n == "thead" || n == "tbody" || n == "tfoot") return section;
  if (n == "rt" || n == "rp") return rt;
  // An empty result means that the tag closes nothing. The scanner also reads it as a sign that
  // the tag may reopen formatting elements.
  return {};
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == ':' || c == '_';
}

bool is_formatting(std::string_view n) {
  return in(n, {"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong", "tt", "u"});
}

// The tree builder's stack of open elements and its list of active formatting
// elements, both approximated.
struct OpenElements {
  struct Open {
    std::string name;
    std::int64_t formatting = -1;  // index into `formatting` when a formatting element
  };
  struct Formatting {
    std::string name;
    bool on_stack = true;
    bool live = true;
  };
  std::vector<Open> stack;
  // Number of open elements per name. It must change with each push and pop on the stack, as
  // open() and pop_to rely on it instead of searching.
  std::unordered_map<std::string, std::size_t> count;
  // Number of open svg and math elements. Above zero, a self-closing tag really closes itself.
  std::size_t foreign = 0;
  // Entries are marked as closed but never erased, because the stack and off_stack refer to them
  // by index.
  std::vector<Formatting> formatting;
  std::vector<std::size_t> off_stack;  // formatting entries popped without their end tag

  void push(const std::string& n, std::int64_t f = -1) {
    stack.push_back({n, f});
    ++count[n];
    if (n == "svg" || n == "math") ++foreign;
  }
  void pop_to(const std::string& n) {  // pops the nearest open n and everything above it
    auto it = count.find(n);
    // An end tag without an open match is ignored. Without this test the loop would empty the
    // whole stack.
    if (it == count.end() || it->second == 0) return;
    while (!stack.empty()) {
      Open top = std::move(stack.back());
      stack.pop_back();
      --count[top.name];
      if (top.name == "svg" || top.name == "math") --foreign;
      // A formatting element popped while still live was cut off by another tag, so it is queued
      // for reopening. In "<p><b>x</p>y", the end of p pops b, and the text y opens it again,
      // which makes rebuilt 1.
      if (top.formatting >= 0 && formatting[top.formatting].live) {
        formatting[top.formatting].on_stack = false;
        off_stack.push_back(static_cast<std::size_t>(top.formatting));
      }
      if (top.name == n) return;
    }
  }
  bool open(std::string_view n) const {
    auto it = count.find(std::string(n));
    return it != count.end() && it->second > 0;
  }
  // Formatting elements closed by other tags are opened again before new content;
  // returns how many.
  std::size_t reconstruct() {
    std::size_t rebuilt = 0;
    for (std::size_t f : off_stack) {
      // An entry may have received its end tag since it was queued, or may be queued twice, so
      // both flags are checked again.
      if (!formatting[f].live || formatting[f].on_stack) continue;
      formatting[f].on_stack = true;
      push(formatting[f].name, static_cast<std::int64_t>(f));
      ++rebuilt;
    }
    off_stack.clear();
    return rebuilt;
  }
  void close_formatting(const std::string& n) {
    // Searched from the newest entry, so an end tag closes the innermost element of that name.
    for (auto it = formatting.rbegin(); it != formatting.rend(); ++it)
      if (it->live && it->name == n) {
        it->live = false;
        break;
      }
  }
};

// Whitespace alone does not reopen formatting elements.
bool has_text(std::string_view s) {
  for (char c : s)
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r' && c != '\f') return true;
  return false;
}

}  // namespace

NestingWork estimate_nesting_work(std::string_view s) {
  OpenElements open;
  NestingWork work;
  std::size_t i = 0;
  const std::size_t n = s.size();
  // Without the terminator the rest of the input is skipped, which ends the scan.
  auto skip_past = [&](std::string_view end) {
    auto at = s.find(end, i);
    i = at == std::string_view::npos ? n : at + end.size();
  };
  while (i < n) {
    auto lt = s.find('<', i);
    if (has_text(s.substr(i, lt == std::string_view::npos ? std::string_view::npos : lt - i)))
      work.rebuilt += open.reconstruct();
    if (lt == std::string_view::npos) break;
    i = lt + 1;
    if (i >= n) break;
    if (s.compare(i, 3, "!--") == 0) {
      i += 3;
      skip_past("-->");
      continue;
    }
    if (s[i] == '!' || s[i] == '?') {
      skip_past(">");
      continue;
    }
    bool end_tag = s[i] == '/';
    if (end_tag) ++i;
    // A "<" without a letter after it, as in "a < b", is not a tag. The position is already past
    // it, so the loop moves on.
    if (i >= n || !((s[i] >= 'a' && s[i] <= 'z') || (s[i] >= 'A' && s[i] <= 'Z'))) continue;
    std::string name;
    while (i < n && is_name_char(s[i]))
      name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(s[i++]))));
    // Attributes up to the closing '>' (quoted values may hold '>').
    bool self_closing = false;
    while (i < n && s[i] != '>') {
      if (s[i] == '"' || s[i] == '\'') {
        auto q = s.find(s[i], i + 1);
        i = q == std::string_view::npos ? n : q + 1;
        continue;
      }
      // Only the last unquoted character before ">" decides. In "<a href=/x>" the slash sets the
      // flag and the x clears it again.
      self_closing = s[i] == '/';
      ++i;
    }
    if (i < n) ++i;
    if (end_tag) {
      // The entry is closed before the pop, otherwise pop_to would see it as live and queue it for
      // reopening.
      if (is_formatting(name)) open.close_formatting(name);
      open.pop_to(name);
      continue;
    }
    // Done before the test for void elements, because a void tag such as hr also closes an open p.
    for (auto closed : closes(name))
      if (open.open(closed)) open.pop_to(std::string(closed));
    // Outside svg and math the slash has no effect in HTML, so "<div/>" still opens an element and
    // counts towards the depth.
    if (is_void(name) || (self_closing && open.foreign > 0)) continue;
    if (is_raw_text(name)) {
      // Content up to the matching end tag is text, not markup.
      std::string end = "</" + name;
      std::size_t at = i;
      for (;;) {
        at = s.find("</", at);
        if (at == std::string_view::npos) break;
        bool match = true;
        // Compared without regard to case in the source; name is already lower case.
        for (std::size_t k = 0; k < name.size(); ++k)
          if (at + 2 + k >= n || std::tolower(static_cast<unsigned char>(s[at + 2 + k])) != name[k]) {
            match = false;
            break;
          }
        if (match) break;
        at += 2;
      }
      // Stops in front of the end tag, which the main loop then reads like any other. Since the
      // element was never pushed, that end tag normally pops nothing.
      i = at == std::string_view::npos ? n : at;
      continue;
    }
    // Everything after a plaintext tag is text, so no further tags can add work.
    if (name == "plaintext") break;
    // Block-level start tags do not reopen formatting elements; inline ones and text do.
    if (closes(name).empty() && !in(name, {"table", "tbody", "thead", "tfoot", "tr", "html", "body", "head"}))
      work.rebuilt += open.reconstruct();
    if (is_formatting(name)) {
      open.formatting.push_back({name});
      open.push(name, static_cast<std::int64_t>(open.formatting.size() - 1));
    } else {
      open.push(name);
    }
    // Counted after the push, so the new element is included: three nested divs add 1 + 2 + 3 = 6.
    // With n unclosed divs the sum is n(n+1)/2, which passes the limit of 100,000,000 at the
    // 14,142nd.
    work.depth_sum += open.stack.size();
    // Stops at the first excess, so the totals in a refusal are those reached so far rather than
    // those of the whole document.
    if (work.exceeded()) break;
  }
  return work;
}

}  // namespace chunk_splitter::html
