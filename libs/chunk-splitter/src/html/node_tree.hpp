#pragma once
// The level tree the HTML chunker walks: content hangs under the heading (or list,
// table, body) that precedes it, wrapper elements dissolve, and every text unit is
// a leaf holding the text of its whole subtree. Levels strictly fall from parent to
// child, so the tree is shallow whatever the depth of the document.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "html/dom.hpp"
#include "html/node_text.hpp"

namespace chunk_splitter::html {

using NodeId = std::int32_t;
inline constexpr NodeId kNoNode = -1;

struct HtmlNode {
  std::vector<NodeId> children;
  HtmlNodeText text;
  std::string tag;
  NodeId parent = kNoNode;
  const DomNode* dom_node = nullptr;
  NodeId previous = kNoNode;
  bool is_text_unit = false;
  bool info_set = false;
  std::uint8_t level = 0;
};

struct LevelInfo {
  std::uint8_t level = 0;
  bool is_text_unit = false;
};
LevelInfo get_info_by_tag(std::string_view tag);

class HtmlTree {
 public:
  // Builds the tree of a normalised document and prunes its empty nodes.
  explicit HtmlTree(const DomNode& document);

  NodeId root() const { return root_; }
  const HtmlNode& node(NodeId id) const { return nodes_[static_cast<std::size_t>(id)]; }
  // Display form of a node's text, rendered once.
  const std::string& display(NodeId id) const;
  // Indented rendering, one line per non-empty node.
  std::string render() const;

 private:
  NodeId make(std::string tag, const DomNode* dom);
  HtmlNode& at(NodeId id) { return nodes_[static_cast<std::size_t>(id)]; }
  // Takes identity from the DOM node and attaches it below `current` (climbing
  // towards the root until a node of higher level is found); true for a leaf.
  bool identify_and_attach(NodeId id, NodeId current);
  NodeId process(NodeId id, NodeId current);
  void remove_empty_nodes();

  std::vector<HtmlNode> nodes_;
  mutable std::vector<std::optional<std::string>> display_;
  NodeId root_ = kNoNode;
};

}  // namespace chunk_splitter::html
