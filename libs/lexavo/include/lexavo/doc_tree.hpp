#pragma once
// The document tree that the local pipeline produces: one node per paragraph in
// reading order and the in-text citations resolved to their references. Its JSON form
// is stored with the document and read back by the chunkers, so member names, null
// rules and key order (ascending byte order) are fixed.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace lexavo {

using Box = std::array<float, 4>;  // x0, y0, x1, y1 in points, origin top-left

struct DisplayInfo {
  float left = 0, top = 0, right = 0, bottom = 0;
  float page_width = 0, page_height = 0;
};

struct PositionInfo {
  std::vector<std::int32_t> page_no;
  std::vector<Box> bbox;
  float page_height = 0;
  float page_width = 0;
};

struct TreeNode {
  DisplayInfo display;
  PositionInfo positions;
  std::int32_t page_no = 0;
  std::string text;
  std::optional<std::string> base64;
  std::optional<std::string> scaled_image;
  std::string type;
  std::string stage = "unknown";
  std::optional<std::string> caption_text;
};

struct PageSize {
  float page_width = 0;
  float page_height = 0;
};

struct CitationBlock {
  Box bbox{};
  std::int32_t page_no = 0;
  std::int32_t dest_page_no = 0;
  std::string text;
  std::string citation_text;
  std::string reference_text;
  PageSize page_size;
};

struct DocTree {
  std::vector<TreeNode> tree;
  std::optional<std::vector<CitationBlock>> citation_blocks;  // null until the citation stage runs

  // Floats are written as the double of the float; values that are not finite as null.
  tl::expected<nlohmann::json, std::string> try_into() &&;
};

}  // namespace lexavo
