/*
 * Converts a document tree, and its citation blocks when it has them, into one JSON object with
 * the keys "tree" and "citation_blocks". try_into walks the nodes and blocks in their stored order
 * and gives each to a to_json overload. Those pass floats through number and optional strings
 * through optional_text, so a missing value appears as null under its key instead of the key being
 * left out.
 */
#include "lexavo/doc_tree.hpp"

#include <cmath>

namespace lexavo {
namespace {

// nlohmann::json keeps object members in std::map order, which is ascending byte order.
nlohmann::json number(float value) {
  // JSON has no form for NaN or infinity, so both become null and the coordinate keeps its place
  // in the array or object.
  if (!std::isfinite(value)) return nullptr;
  return static_cast<double>(value);
}

nlohmann::json box(const Box& b) {
  auto out = nlohmann::json::array();
  for (float v : b) out.push_back(number(v));
  return out;
}

nlohmann::json optional_text(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return *text;
}

nlohmann::json to_json(const TreeNode& node) {
  nlohmann::json display = {
      {"left", number(node.display.left)},
      {"top", number(node.display.top)},
      {"right", number(node.display.right)},
      {"bottom", number(node.display.bottom)},
      {"page_width", number(node.display.page_width)},
      {"page_height", number(node.display.page_height)},
  };
  auto boxes = nlohmann::json::array();
  for (const auto& b : node.positions.bbox) boxes.push_back(box(b));
  nlohmann::json positions = {
      {"page_no", node.positions.page_no},
      {"bbox", std::move(boxes)},
      {"page_height", number(node.positions.page_height)},
      {"page_width", number(node.positions.page_width)},
  };
  return {
      {"display", std::move(display)},
      {"positions", std::move(positions)},
      {"page_no", node.page_no},
      {"text", node.text},
      {"base64", optional_text(node.base64)},
      {"scaled_image", optional_text(node.scaled_image)},
      {"type", node.type},
      {"stage", node.stage},
      {"caption_text", optional_text(node.caption_text)},
  };
}

nlohmann::json to_json(const CitationBlock& block) {
  return {
      {"bbox", box(block.bbox)},
      {"page_no", block.page_no},
      {"dest_page_no", block.dest_page_no},
      {"text", block.text},
      {"citation_text", block.citation_text},
      {"reference_text", block.reference_text},
      {"page_size",
       {{"page_width", number(block.page_size.page_width)}, {"page_height", number(block.page_size.page_height)}}},
  };
}

}  // namespace

// Exceptions thrown while the JSON is built are caught and returned as text, so callers have only
// the expected to check.
tl::expected<nlohmann::json, std::string> DocTree::try_into() && {
  try {
    auto nodes = nlohmann::json::array();
    for (const auto& node : tree) nodes.push_back(to_json(node));
    // Stays null when the tree has no citation list; a list that is present but empty gives []
    // instead, so readers can tell the two apart.
    nlohmann::json citations = nullptr;
    if (citation_blocks) {
      citations = nlohmann::json::array();
      for (const auto& block : *citation_blocks) citations.push_back(to_json(block));
    }
    return nlohmann::json{{"tree", std::move(nodes)}, {"citation_blocks", std::move(citations)}};
  } catch (const std::exception& e) {
    return tl::make_unexpected(std::string(e.what()));
  }
}

}  // namespace lexavo
