/*
 * Extracts the readable text of an HTML page, one line per block and with tabs between table
 * cells. html_text parses the page and walks the DOM with its own stack, visiting an element once
 * on entry and once on leaving. Lines receives characters, cell marks and line ends from that walk
 * and takes care of white space and blank lines.
 */
#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "chunk_splitter/html_text.hpp"
#include "html/dom.hpp"

namespace chunk_splitter {
namespace {

using html::DomKind;
using html::DomNode;

bool one_of(std::string_view name, const auto& names) {
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// Elements whose content a reader never sees as text.
bool is_hidden(std::string_view name) {
  static constexpr std::array<std::string_view, 12> kHidden{"head",   "script", "style",  "noscript",
                                                            "template", "svg",  "math",   "canvas",
                                                            "iframe", "object", "embed", "select"};
  return one_of(name, kHidden);
}

bool is_block(std::string_view name) {
  static constexpr std::array<std::string_view, 40> kBlocks{
      "address", "article", "aside",  "blockquote", "body",   "caption", "center", "dd",     "details", "dialog",
      "dir",     "div",     "dl",     "dt",         "fieldset", "figcaption", "figure", "footer", "form",  "h1",
      "h2",      "h3",      "h4",     "h5",         "h6",     "header",  "hgroup", "hr",     "html",    "legend",
      "li",      "main",    "menu",   "nav",        "ol",     "p",       "pre",    "section", "summary", "table"};
  // td and th are absent on purpose: cells of a row share a line and are separated by Lines::cell.
  static constexpr std::array<std::string_view, 5> kRows{"tbody", "thead", "tfoot", "tr", "ul"};
  return one_of(name, kBlocks) || one_of(name, kRows);
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Builds one line at a time in line_ and moves it to out_ when it ends. space_ remembers white
// space not yet written, so "a  b " comes out as "a b", even when the run is spread over several
// text nodes.
class Lines {
 public:
  void text(std::string_view s, bool preformatted) {
    for (char c : s) {
      if (preformatted) {
        if (c == '\n') end_line();
        else if (c != '\r') put(c);
      } else if (is_ascii_space(c)) {
        // White space at the start of a line is dropped.
        space_ = !line_.empty();
      } else {
        put(c);
      }
    }
  }
  void cell() {
    // An empty cell in the middle keeps its column: "a", "" and "c" give "a", two tabs and "c".
    if (!line_.empty()) line_ += '\t';
    space_ = false;
  }
  // Does nothing visible on an empty line, so nested blocks that open or close together leave no
  // blank lines. Blank lines in preformatted text vanish the same way.
  void end_line() {
    while (!line_.empty() && (line_.back() == ' ' || line_.back() == '\t')) line_.pop_back();
    if (!line_.empty()) {
      if (!out_.empty()) out_ += '\n';
      out_ += line_;
    }
    line_.clear();
    space_ = false;
  }
  std::string take() {
    end_line();
    return std::move(out_);
  }

 private:
  void put(char c) {
    if (space_) line_ += ' ';
    space_ = false;
    line_ += c;
  }
  std::string out_;
  std::string line_;
  bool space_ = false;
};

}  // namespace

tl::expected<std::string, std::string> html_text(std::string_view html) {
  auto document = html::parse_document(html);
  if (!document) return tl::make_unexpected(document.error());
  Lines lines;
  // A counter rather than a flag, so leaving an inner pre does not end the outer one.
  int preformatted = 0;
  struct Step {
    const DomNode* node;
    bool leaving;
  };
  std::vector<Step> stack{{document->get(), false}};
  while (!stack.empty()) {
    // Copied, because pop_back destroys the entry.
    const auto [node, leaving] = stack.back();
    stack.pop_back();
    if (node->kind == DomKind::Text) {
      lines.text(node->text, preformatted > 0);
      continue;
    }
    if (node->kind != DomKind::Element && node->kind != DomKind::Document) continue;
    const std::string_view name = node->name;
    if (leaving) {
      if (name == "pre") --preformatted;
      if (is_block(name)) lines.end_line();
      continue;
    }
    if (node->kind == DomKind::Element) {
      // Skipping before the leaving step is pushed drops the whole subtree and keeps the pre
      // counter balanced.
      if (is_hidden(name)) continue;
      if (name == "br") {
        lines.end_line();
        continue;
      }
      if (name == "td" || name == "th") lines.cell();
      if (is_block(name)) lines.end_line();
      if (name == "pre") ++preformatted;
    }
    // Pushed before the children, so it is popped after the last of them.
    stack.push_back({node, true});
    for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) stack.push_back({it->get(), false});
  }
  return lines.take();
}

}  // namespace chunk_splitter
