#pragma once
// Normalisation of the parsed document before chunking: every table rebuilt as a
// complete grid with a header and a body section, then empty text nodes and
// elements left without children removed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "html/dom.hpp"

namespace chunk_splitter::html {

struct CellData {
  std::string element;                                          // "td" or "th"
  std::string content;                                          // the cell's plain text
  std::vector<std::pair<std::string, std::string>> attributes;  // without colspan and rowspan
};

// Spans are clamped so that a page cannot ask for an unbounded grid.
inline constexpr std::uint64_t kMaxColspan = 1000;
inline constexpr std::uint64_t kMaxRowspan = 65534;
// A table whose grid would exceed this many slots is left as parsed.
inline constexpr std::uint64_t kMaxGridCells = 1'000'000;
// Nor is a table rebuilt when spanned copies would repeat more text than this.
inline constexpr std::uint64_t kMaxGridTextBytes = 64ull << 20;

std::vector<DomNode*> get_table_tags(DomNode& node, std::initializer_list<std::string_view> tags);
std::optional<std::uint64_t> get_attribute(const DomNode& node, std::string_view name);

tl::expected<void, std::string> normalize_table(DomNode& table);
// Normalises every table below the node.
tl::expected<void, std::string> walk(DomNode& node);
// Prunes the subtree; true tells the caller to drop the node itself.
bool recursive_remove_empty_text_node(DomNode& node);

}  // namespace chunk_splitter::html
