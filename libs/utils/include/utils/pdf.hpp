#pragma once
// PDF outlines: the bookmark tree of a PDF file as OutlineNode records.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "utils/strict_json.hpp"

namespace utils::pdf {

struct OutlineNode {
  std::string title;
  std::uint64_t level = 0;
  std::uint32_t page = 0;  // 1-based; 0 when the entry points to no page of the document
  std::vector<OutlineNode> children;
  friend bool operator==(const OutlineNode&, const OutlineNode&) = default;
};

// JSON: {"title", "level", "page", "children"} in that order.
nlohmann::ordered_json to_json(const OutlineNode& node);
nlohmann::ordered_json to_json(const std::vector<OutlineNode>& nodes);
// Strict reading: all four keys required, repeats refused, others ignored; a node
// may also be a four-element array in field order.
strict_json::Result<OutlineNode> read_outline_node(const strict_json::Value& value);
strict_json::Result<std::vector<OutlineNode>> read_outline(std::string_view json_text);
// The OpenAPI schema of the "OutlineNode" component.
nlohmann::ordered_json outline_node_schema();

// One entry of a document's outline as the PDF reader lists it: a destination, or
// the nested list of sub-entries of the destination before it.
struct OutlineTitle {
  bool is_string = false;
  std::string bytes;  // raw bytes of the title string
};
struct OutlineDestination {
  OutlineTitle title;
  std::uint32_t page_object = 0;  // object number of the page reference; 0 when not a reference
};
struct OutlineEntry;
using OutlineList = std::vector<OutlineEntry>;
struct OutlineEntry {
  std::variant<OutlineDestination, OutlineList> item;
};

// Page number (from 1, page-tree order) -> (object number, generation number).
using PageMap = std::map<std::uint32_t, std::pair<std::uint32_t, std::uint16_t>>;

// Builds nodes from one outline list at `level`. A nested list becomes the children
// of the node before it, or is promoted to this level when no node precedes it.
std::vector<OutlineNode> get_all_outlines(const PageMap& pages, const OutlineList& entries, std::uint64_t level);

// Decodes title bytes: detected charset (a byte-order mark overriding it), falling
// back to UTF-8 with U+FFFD replacements.
std::string auto_detect_decode(std::string_view bytes);

// Reads the PDF at `path` and returns its top-level outline nodes (an empty list for an
// outline dictionary without entries), or the reader's error text, also when the
// catalog has no outline dictionary at all.
tl::expected<std::vector<OutlineNode>, std::string> gen_document_outline_from_path(const std::string& path);

}  // namespace utils::pdf
