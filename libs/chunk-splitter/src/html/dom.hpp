#pragma once
// The HTML document as the chunker works on it: a small mutable tree built from the
// HTML5 parser's output. Deep documents are normal input here, so nothing walks
// or destroys this tree recursively.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

namespace chunk_splitter::html {

enum class DomKind { Document, Doctype, Text, Comment, Element, ProcessingInstruction };

struct DomNode {
  DomKind kind = DomKind::Element;
  std::string name;  // local name of an element, lower case
  std::vector<std::pair<std::string, std::string>> attributes;
  std::string text;  // text and comment content
  std::vector<std::unique_ptr<DomNode>> children;

  DomNode() = default;
  DomNode(DomKind k, std::string n) : kind(k), name(std::move(n)) {}
  DomNode(const DomNode&) = delete;
  DomNode& operator=(const DomNode&) = delete;
  ~DomNode();

  bool is_element(std::string_view local_name) const { return kind == DomKind::Element && name == local_name; }
};

std::unique_ptr<DomNode> create_element(std::string local_name);
std::unique_ptr<DomNode> create_text(std::string text);

// Parses a whole document. Markup errors are repaired as HTML5 prescribes; only a
// document whose nesting would make the tree builder's work grow without bound is
// refused.
tl::expected<std::unique_ptr<DomNode>, std::string> parse_document(std::string_view html);

}  // namespace chunk_splitter::html
