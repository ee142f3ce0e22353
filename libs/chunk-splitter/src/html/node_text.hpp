#pragma once
// Text extracted from one element's subtree, kept structured so it can be rendered
// as a markdown-like line (headings, table rows) or as the plain text of a table cell.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "html/dom.hpp"

namespace chunk_splitter::html {

struct HtmlNodeText;
using HtmlNodeTextContent = std::variant<std::string, std::unique_ptr<HtmlNodeText>>;

struct HtmlNodeText {
  std::vector<HtmlNodeTextContent> children;
  std::string tag;

  HtmlNodeText() = default;
  explicit HtmlNodeText(std::string t) : tag(std::move(t)) {}
  HtmlNodeText(HtmlNodeText&&) = default;
  HtmlNodeText& operator=(HtmlNodeText&&);
  ~HtmlNodeText();

  // The markdown-like form the chunker stores and measures.
  std::string display() const;
  // The form written into a table cell: block content separated by "<br>".
  std::string table_plain_text() const;
};

struct TrColumns {
  bool found = false;
  std::size_t count = 0;
};
// The first row (depth first) of the text and its number of cells.
TrColumns find_tr_and_count_cols(const HtmlNodeText& text);

bool is_ignore_tag(std::string_view tag);
HtmlNodeText get_node_text(const DomNode& node, std::string tag);

// Unicode White_Space trimming and blank test on UTF-8 text.
std::string_view trim_white_space(std::string_view text);
bool is_blank(std::string_view text);

}  // namespace chunk_splitter::html
