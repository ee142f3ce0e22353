#pragma once
// A stored document tree read back for chunking. Two writers store trees: the
// document-AI pipeline (nodes with float boxes, "caption_text" and "citation_blocks")
// and the parser output document (integer boxes that may be null, "children", no
// citation list); both read into these records.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>
#include <tl/expected.hpp>

#include "utils/strict_json.hpp"

namespace chunk_splitter::pdf_chunker::pdf_tree {

enum class NodeKind {
  SectionText,
  Title,
  SectionTitle,
  Image,
  Table,
  Header,
  Footer,
  Footnote,
  Caption,
  Toc,
  Code,
  Other
};

struct NodeType {
  NodeKind kind = NodeKind::Other;
  std::string other;  // the text of an unrecognised kind

  static NodeType from_text(const std::string& text);
  bool operator==(NodeKind k) const { return kind == k; }
};

using Box = std::array<float, 4>;

struct NodeDisplay {
  float top = 0, left = 0, right = 0, bottom = 0, page_width = 0, page_height = 0;
};

struct NodePosition {
  std::vector<Box> bbox;
  std::vector<std::uint32_t> page_no;
  float page_height = 0;
  float page_width = 0;
};

struct LexavoNode {
  std::string text;
  NodeType type;
  std::string stage;
  std::optional<std::string> base64;
  std::optional<std::string> caption_text;
  NodeDisplay display;
  NodePosition positions;
  std::uint32_t page_no = 0;
};

struct PageSize {
  float page_height = 0;
  float page_width = 0;
};

struct CitationBlock {
  Box bbox{};
  std::string text;
  std::uint32_t page_no = 0;
  std::uint32_t dest_page_no = 0;
  std::string citation_text;
  std::string reference_text;
  PageSize page_size;
};

struct LexavoResp {
  std::vector<LexavoNode> tree;
  std::vector<CitationBlock> citation_blocks;
  // What the reading of the document warned of (parts left out); none when absent.
  std::vector<std::string> warnings;
};

// Read by the strict record reader: fails as a whole, with the path of the field
// ("tree[2].positions.bbox[0]: ..."), on a missing required key, a value of the wrong
// type, a box without exactly four numbers or a page number that is not a u32.
tl::expected<LexavoResp, std::string> read_lexavo_resp(const nlohmann::json& value);
// The same from the response's JSON text, which costs one tree of values instead of two.
tl::expected<LexavoResp, std::string> read_lexavo_resp_text(std::string_view text);
tl::expected<LexavoResp, std::string> read_lexavo_resp_value(const utils::strict_json::Value& value);

}  // namespace chunk_splitter::pdf_chunker::pdf_tree
