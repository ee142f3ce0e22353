#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "chunk_splitter/pdf_tree.hpp"

namespace chunk_splitter::pdf_chunker::pdf_tree {

NodeType NodeType::from_text(const std::string& text) {
  static const std::pair<const char*, NodeKind> kKinds[] = {{"SECTION-TEXT", NodeKind::SectionText},
                                                            {"TITLE", NodeKind::Title},
                                                            {"SECTION-TITLE", NodeKind::SectionTitle},
                                                            {"IMAGE", NodeKind::Image},
                                                            {"TABLE", NodeKind::Table},
                                                            {"HEADER", NodeKind::Header},
                                                            {"FOOTER", NodeKind::Footer},
                                                            {"FOOTNOTE", NodeKind::Footnote},
                                                            {"CAPTION", NodeKind::Caption},
                                                            {"TOC", NodeKind::Toc},
                                                            {"CODE", NodeKind::Code}};
  for (const auto& [word, kind] : kKinds)
    if (text == word) return {kind, {}};
  return {NodeKind::Other, text};
}

namespace {

using json = nlohmann::json;

struct ReadError {
  std::string message;
};

// A record is an object keyed by field name or an array of its values in
// declaration order.
class Record {
 public:
  Record(const json& value, std::string path, const char* name) : value_(value), path_(std::move(path)) {
    if (!value.is_object() && !value.is_array())
      throw ReadError{fmt::format("invalid type: expected struct {} at {}", name, path_)};
  }

  const json* find(const char* key, std::size_t index) const {
    if (value_.is_object()) {
      auto it = value_.find(key);
      return it == value_.end() ? nullptr : &*it;
    }
    return index < value_.size() ? &value_[index] : nullptr;
  }
  const json& require(const char* key, std::size_t index) const {
    const json* v = find(key, index);
    if (!v) throw ReadError{fmt::format("missing field `{}` at {}", key, path_)};
    return *v;
  }
  std::string at(const char* key) const { return path_ + "." + key; }

 private:
  const json& value_;
  std::string path_;
};

std::string read_text(const json& v, const std::string& path) {
  if (!v.is_string()) throw ReadError{fmt::format("invalid type: {}, expected a string at {}", v.type_name(), path)};
  return v.get<std::string>();
}

std::optional<std::string> read_optional_text(const json* v, const std::string& path) {
  if (!v || v->is_null()) return std::nullopt;
  return read_text(*v, path);
}

// Non-finite floats are written as null by one writer; they read as 0.
float read_f32(const json& v, const std::string& path) {
  if (v.is_null()) return 0.0f;
  if (!v.is_number()) throw ReadError{fmt::format("invalid type: {}, expected f32 at {}", v.type_name(), path)};
  return static_cast<float>(v.get<double>());
}

std::uint32_t read_u32(const json& v, const std::string& path) {
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(n);
  } else if (v.is_number_integer()) {
    if (v.get<std::int64_t>() >= 0) return static_cast<std::uint32_t>(v.get<std::int64_t>());
  }
  throw ReadError{fmt::format("invalid value: {}, expected u32 at {}", v.dump(), path)};
}

const json& read_array(const json& v, const std::string& path) {
  if (!v.is_array()) throw ReadError{fmt::format("invalid type: {}, expected a sequence at {}", v.type_name(), path)};
  return v;
}

Box read_box(const json& v, const std::string& path) {
  read_array(v, path);
  if (v.size() != 4) throw ReadError{fmt::format("invalid length {}, expected 4 numbers at {}", v.size(), path)};
  Box box{};
  for (std::size_t i = 0; i < 4; ++i) box[i] = read_f32(v[i], fmt::format("{}[{}]", path, i));
  return box;
}

NodeDisplay read_display(const json& v, const std::string& path) {
  Record r(v, path, "NodeDisplay");
  NodeDisplay d;
  d.top = read_f32(r.require("top", 0), r.at("top"));
  d.left = read_f32(r.require("left", 1), r.at("left"));
  d.right = read_f32(r.require("right", 2), r.at("right"));
  d.bottom = read_f32(r.require("bottom", 3), r.at("bottom"));
  d.page_width = read_f32(r.require("page_width", 4), r.at("page_width"));
  d.page_height = read_f32(r.require("page_height", 5), r.at("page_height"));
  return d;
}

NodePosition read_position(const json& v, const std::string& path) {
  Record r(v, path, "NodePosition");
  NodePosition p;
  const json& boxes = read_array(r.require("bbox", 0), r.at("bbox"));
  for (std::size_t i = 0; i < boxes.size(); ++i)
    p.bbox.push_back(read_box(boxes[i], fmt::format("{}[{}]", r.at("bbox"), i)));
  const json& pages = read_array(r.require("page_no", 1), r.at("page_no"));
  for (std::size_t i = 0; i < pages.size(); ++i)
    p.page_no.push_back(read_u32(pages[i], fmt::format("{}[{}]", r.at("page_no"), i)));
  p.page_height = read_f32(r.require("page_height", 2), r.at("page_height"));
  p.page_width = read_f32(r.require("page_width", 3), r.at("page_width"));
  return p;
}

LexavoNode read_node(const json& v, const std::string& path) {
  Record r(v, path, "LexavoNode");
  LexavoNode n;
  n.text = read_text(r.require("text", 0), r.at("text"));
  n.type = NodeType::from_text(read_text(r.require("type", 1), r.at("type")));
  n.stage = read_text(r.require("stage", 2), r.at("stage"));
  n.base64 = read_optional_text(r.find("base64", 3), r.at("base64"));
  n.caption_text = read_optional_text(r.find("caption_text", 4), r.at("caption_text"));
  n.display = read_display(r.require("display", 5), r.at("display"));
  n.positions = read_position(r.require("positions", 6), r.at("positions"));
  n.page_no = read_u32(r.require("page_no", 7), r.at("page_no"));
  return n;
}

CitationBlock read_citation(const json& v, const std::string& path) {
  Record r(v, path, "CitationBlock");
  CitationBlock c;
  c.bbox = read_box(r.require("bbox", 0), r.at("bbox"));
  c.text = read_text(r.require("text", 1), r.at("text"));
  c.page_no = read_u32(r.require("page_no", 2), r.at("page_no"));
  c.dest_page_no = read_u32(r.require("dest_page_no", 3), r.at("dest_page_no"));
  c.citation_text = read_text(r.require("citation_text", 4), r.at("citation_text"));
  c.reference_text = read_text(r.require("reference_text", 5), r.at("reference_text"));
  Record size(r.require("page_size", 6), r.at("page_size"), "PageSize");
  c.page_size.page_height = read_f32(size.require("page_height", 0), size.at("page_height"));
  c.page_size.page_width = read_f32(size.require("page_width", 1), size.at("page_width"));
  return c;
}

}  // namespace

tl::expected<LexavoResp, std::string> read_lexavo_resp(const json& value) {
  try {
    Record r(value, "$", "LexavoResp");
    LexavoResp resp;
    const json& tree = read_array(r.require("tree", 0), r.at("tree"));
    resp.tree.reserve(tree.size());
    for (std::size_t i = 0; i < tree.size(); ++i) resp.tree.push_back(read_node(tree[i], fmt::format("$.tree[{}]", i)));
    if (const json* blocks = r.find("citation_blocks", 1); blocks && !blocks->is_null()) {
      read_array(*blocks, r.at("citation_blocks"));
      for (std::size_t i = 0; i < blocks->size(); ++i)
        resp.citation_blocks.push_back(read_citation((*blocks)[i], fmt::format("$.citation_blocks[{}]", i)));
    }
    return resp;
  } catch (const ReadError& e) {
    return tl::make_unexpected(e.message);
  }
}

}  // namespace chunk_splitter::pdf_chunker::pdf_tree
