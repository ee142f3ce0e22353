/*
 * Extracts the text of a DOM subtree into a smaller tree of strings and tagged nodes, and renders
 * it as Markdown-like text or as the plain text of a table cell. get_node_text builds the tree,
 * and both renderings run over it through the shared walk template, which calls back on entering a
 * node, on a string and on leaving a node. Explicit stacks replace recursion throughout, teardown
 * included. The whitespace helpers work on UTF-8 bytes and return views into the caller's string.
 */
#include "html/node_text.hpp"

#include <algorithm>

namespace chunk_splitter::html {
namespace {

// Moves the nested nodes onto a work list level by level. A node is destroyed only after its
// children have been taken out, so destructors do not nest.
void release(std::vector<HtmlNodeTextContent>& children) {
  std::vector<std::unique_ptr<HtmlNodeText>> pending;
  auto collect = [&](std::vector<HtmlNodeTextContent>& list) {
    for (auto& c : list)
      if (auto* p = std::get_if<std::unique_ptr<HtmlNodeText>>(&c)) pending.push_back(std::move(*p));
    list.clear();
  };
  collect(children);
  while (!pending.empty()) {
    auto node = std::move(pending.back());
    pending.pop_back();
    collect(node->children);
  }
}

// Length in bytes of the White_Space code point at the start (or 0).
std::size_t leading_space(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c == 0xC2 && s.size() >= 2 &&
      (static_cast<unsigned char>(s[1]) == 0x85 || static_cast<unsigned char>(s[1]) == 0xA0))
    return 2;
  if (s.size() >= 3) {
    auto b1 = static_cast<unsigned char>(s[1]), b2 = static_cast<unsigned char>(s[2]);
    if (c == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;  // U+1680
    // Covers U+2000 to U+200A, U+2028, U+2029 and U+202F. The zero width space U+200B ends in 0x8B
    // and is kept.
    if (c == 0xE2 && b1 == 0x80 && (b2 <= 0x8A || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) return 3;
    if (c == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;  // U+3000
  }
  return 0;
}

std::size_t trailing_space(std::string_view s) {
  if (s.empty()) return 0;
  auto c = static_cast<unsigned char>(s.back());
  if (c < 0x80) return (c == ' ' || (c >= 0x09 && c <= 0x0D)) ? 1 : 0;
  // Steps back over continuation bytes to the start of the last character, at most four bytes in
  // all. For the bytes E3 80 80 it arrives at E3 and returns 3; a stray continuation byte matches
  // no space and returns 0.
  std::size_t start = s.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && s.size() - start < 4) --start;
  std::string_view last = s.substr(start);
  return leading_space(last) == last.size() ? last.size() : 0;
}

// Tags that do not cause a line break after their content in table_plain_text.
bool inline_in_cell(std::string_view tag) {
  static constexpr std::string_view kInline[] = {"a",  "p",   "i",   "b",   "u",   "s",    "em",   "th",    "td",
                                                 "tr", "del", "ins", "sub", "sup", "text", "span", "strong"};
  return std::find(std::begin(kInline), std::end(kInline), tag) != std::end(kInline);
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

HtmlNodeText& HtmlNodeText::operator=(HtmlNodeText&& other) {
  // Self-assignment must be skipped, because release would empty the very children that are to be
  // moved.
  if (this != &other) {
    release(children);
    children = std::move(other.children);
    tag = std::move(other.tag);
  }
  return *this;
}

HtmlNodeText::~HtmlNodeText() { release(children); }

// The result points into the argument and must not outlive its storage.
std::string_view trim_white_space(std::string_view text) {
  while (auto n = leading_space(text)) text.remove_prefix(n);
  while (auto n = trailing_space(text)) text.remove_suffix(n);
  return text;
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

bool is_ignore_tag(std::string_view tag) {
  static constexpr std::string_view kIgnored[] = {"svg",    "link",   "meta",    "path",    "rect",    "style",
                                                  "script", "circle", "ellipse", "polygon", "polyline"};
  return std::find(std::begin(kIgnored), std::end(kIgnored), tag) != std::end(kIgnored);
}

// The root takes the tag passed in, not the name of the DOM node. Comments and blank texts are
// left out, and other texts are trimmed at both ends.
HtmlNodeText get_node_text(const DomNode& node, std::string tag) {
  HtmlNodeText root(std::move(tag));
  std::vector<std::pair<const DomNode*, HtmlNodeText*>> stack{{&node, &root}};
  while (!stack.empty()) {
    auto [dom, out] = stack.back();
    stack.pop_back();
    // The node of an ignored tag stays in the tree but gets no children, so its content is never
    // rendered.
    if (is_ignore_tag(out->tag)) continue;
    for (const auto& child : dom->children) {
      if (child->kind == DomKind::Text) {
        auto trimmed = trim_white_space(child->text);
        if (!trimmed.empty()) out->children.emplace_back(std::string(trimmed));
      } else if (child->kind == DomKind::Element) {
        auto nested = std::make_unique<HtmlNodeText>(child->name);
        // The raw pointer remains valid after the move below, since only the owning pointer moves
        // into the list.
        stack.emplace_back(child.get(), nested.get());
        out->children.emplace_back(std::move(nested));
      }
    }
  }
  return root;
}

// Finds the first row in document order and counts only its direct th and td children, so cells of
// a nested table do not count.
TrColumns find_tr_and_count_cols(const HtmlNodeText& text) {
  std::vector<const HtmlNodeText*> stack{&text};
  while (!stack.empty()) {
    const HtmlNodeText* node = stack.back();
    stack.pop_back();
    if (node->tag == "tr") {
      std::size_t count = 0;
      for (const auto& c : node->children)
        if (auto* p = std::get_if<std::unique_ptr<HtmlNodeText>>(&c))
          if ((*p)->tag == "th" || (*p)->tag == "td") ++count;
      return {true, count};
    }
    // Reversed so that the leftmost child is visited first; otherwise the last row would be found.
    for (auto it = node->children.rbegin(); it != node->children.rend(); ++it)
      if (auto* p = std::get_if<std::unique_ptr<HtmlNodeText>>(&*it)) stack.push_back(p->get());
  }
  return {};
}

namespace {

std::string_view heading_mark(std::string_view tag) {
  if (tag.size() == 2 && tag[0] == 'h' && tag[1] >= '1' && tag[1] <= '6') {
    static constexpr std::string_view kMarks[] = {"# ", "## ", "### ", "#### ", "##### ", "###### "};
    // The tag test above keeps the index between 0 and 5, so h2 gives "## ".
    return kMarks[tag[1] - '1'];
  }
  return {};
}

// Depth-first walk over a text tree with an action on entering and on leaving each node.
template <typename Enter, typename Text, typename Leave>
void walk(const HtmlNodeText& root, Enter enter, Text text, Leave leave) {
  struct Frame {
    const HtmlNodeText* node;
    std::size_t next;
  };
  std::vector<Frame> stack{{&root, 0}};
  enter(root);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.node->children.size()) {
      const HtmlNodeText* done = top.node;
      stack.pop_back();
      leave(*done);
      continue;
    }
    // The index advances before the push below, which may reallocate the stack and invalidate top.
    // The child reference points into the node's own list and is not affected.
    const auto& child = top.node->children[top.next++];
    if (auto* s = std::get_if<std::string>(&child)) {
      text(*s);
    } else {
      const HtmlNodeText* nested = std::get<std::unique_ptr<HtmlNodeText>>(child).get();
      enter(*nested);
      stack.push_back({nested, 0});
    }
  }
}

}  // namespace

// Each cell writes a bar before its text and the row writes the last one, so a header row with
// cells a and b becomes "|a|b|" and a newline. Leaving thead then adds "|---|---|", with the count
// taken from its first row.
std::string HtmlNodeText::display() const {
  std::string out;
  walk(
      *this,
      [&](const HtmlNodeText& n) {
        if (n.tag == "th" || n.tag == "td") out += '|';
        out += heading_mark(n.tag);
      },
      [&](const std::string& s) { out += s; },
      [&](const HtmlNodeText& n) {
        if (n.tag == "tr") {
          out += "|\n";
        } else if (n.tag == "thead") {
          auto cols = find_tr_and_count_cols(n);
          if (cols.found && cols.count > 0) {
            out += '|';
            for (std::size_t i = 0; i < cols.count; ++i) out += "---|";
          }
        }
      });
  return out;
}

std::string HtmlNodeText::table_plain_text() const {
  // One buffer; each open node remembers where its own text starts in it.
  std::string out;
  std::vector<std::size_t> starts;
  constexpr std::string_view kBr = "<br>";
  walk(
      *this, [&](const HtmlNodeText&) { starts.push_back(out.size()); }, [&](const std::string& s) { out += s; },
      [&](const HtmlNodeText& n) {
        // Trailing breaks are removed only from this node's own text. The length tests keep the
        // loop from eating a break that belongs to the parent.
        std::size_t start = starts.back();
        starts.pop_back();
        while (out.size() - start >= kBr.size() && ends_with(out, kBr)) out.resize(out.size() - kBr.size());
        if (starts.empty()) return;  // the root itself
        std::size_t parent_start = starts.back();
        // A block element ends with one break, and none is added when the parent's text already
        // ends with one. Two divs a and b give "a<br>b<br>", and the root's own trimming leaves
        // "a<br>b".
        if (!inline_in_cell(n.tag) && !(out.size() - parent_start >= kBr.size() && ends_with(out, kBr))) out += kBr;
      });
  return out;
}

}  // namespace chunk_splitter::html
