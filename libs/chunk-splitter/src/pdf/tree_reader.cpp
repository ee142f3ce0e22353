#include <functional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "chunk_splitter/pdf_tree.hpp"
#include "utils/strict_json.hpp"
#include "utils/strict_json_spans.hpp"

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

namespace sj = ::utils::strict_json;

// The reading of a field or element named `step`, its errors placed under it:
// "stage: ...", "tree[2].positions.bbox[0]: ...".
template <class T>
sj::Result<T> at(const std::string& step, sj::Result<T> read) {
  if (read) return read;
  const auto& error = read.error();
  const auto colon = error.find(": ");
  const bool has_path = colon != std::string::npos && error.substr(0, colon).find(' ') == std::string::npos;
  if (!has_path) return tl::make_unexpected(step + ": " + error);
  return tl::make_unexpected(step + (error.front() == '[' ? "" : ".") + error);
}

// A record given as an object keyed by field name or as an array of its values in
// declaration order; `read` is called per field present.
sj::Result<void> record(const sj::Value& value, std::string_view name, const std::vector<sj::FieldSpec>& fields,
                        const std::function<sj::Result<void>(std::size_t, const sj::Value&)>& read) {
  return sj::read_struct(value, name, fields, [&](std::size_t i, const sj::Value& field) {
    return at(std::string(fields[i].name), read(i, field));
  });
}

// Non-finite floats are written as null by one writer; they read as 0.
sj::Result<float> read_f32(const sj::Value& v) {
  if (v.is_null()) return 0.0f;
  auto number = sj::read_f64(v);
  if (!number) return tl::make_unexpected(sj::invalid_type(v, "f32"));
  return static_cast<float>(*number);
}

template <class Read>
auto read_list(const sj::Value& v, Read read) -> sj::Result<std::vector<typename decltype(read(v))::value_type>> {
  const auto* items = v.as_array();
  if (!items) return tl::make_unexpected(sj::invalid_type(v, "a sequence"));
  std::vector<typename decltype(read(v))::value_type> out;
  out.reserve(items->size());
  for (std::size_t i = 0; i < items->size(); ++i) {
    auto item = at("[" + std::to_string(i) + "]", read((*items)[i]));
    if (!item) return tl::make_unexpected(std::move(item.error()));
    out.push_back(std::move(*item));
  }
  return out;
}

sj::Result<Box> read_box(const sj::Value& v) {
  auto numbers = read_list(v, read_f32);
  if (!numbers) return tl::make_unexpected(std::move(numbers.error()));
  if (numbers->size() != 4)
    return tl::make_unexpected(fmt::format("invalid length {}, expected 4 numbers", numbers->size()));
  return Box{(*numbers)[0], (*numbers)[1], (*numbers)[2], (*numbers)[3]};
}

sj::Result<NodeDisplay> read_display(const sj::Value& v) {
  NodeDisplay d;
  float* slots[] = {&d.top, &d.left, &d.right, &d.bottom, &d.page_width, &d.page_height};
  auto done = record(v, "NodeDisplay", {{"top"}, {"left"}, {"right"}, {"bottom"}, {"page_width"}, {"page_height"}},
                     [&slots](std::size_t i, const sj::Value& f) { return sj::assign(*slots[i], read_f32(f)); });
  if (!done) return tl::make_unexpected(std::move(done.error()));
  return d;
}

sj::Result<NodePosition> read_position(const sj::Value& v) {
  NodePosition p;
  auto done = record(v, "NodePosition", {{"bbox"}, {"page_no"}, {"page_height"}, {"page_width"}},
                     [&p](std::size_t i, const sj::Value& f) -> sj::Result<void> {
                       switch (i) {
                         case 0: return sj::assign(p.bbox, read_list(f, read_box));
                         case 1: return sj::assign(p.page_no, read_list(f, sj::read_u32));
                         case 2: return sj::assign(p.page_height, read_f32(f));
                         default: return sj::assign(p.page_width, read_f32(f));
                       }
                     });
  if (!done) return tl::make_unexpected(std::move(done.error()));
  return p;
}

sj::Result<LexavoNode> read_node(const sj::Value& v) {
  LexavoNode n;
  auto done = record(v, "LexavoNode",
                     {{"text"},
                      {"type"},
                      {"stage"},
                      {"base64", true},
                      {"caption_text", true},
                      {"display"},
                      {"positions"},
                      {"page_no"}},
                     [&n](std::size_t i, const sj::Value& f) -> sj::Result<void> {
                       switch (i) {
                         case 0: return sj::assign(n.text, sj::read_string(f));
                         case 1: {
                           auto type = sj::read_string(f);
                           if (!type) return tl::make_unexpected(std::move(type.error()));
                           n.type = NodeType::from_text(*type);
                           return {};
                         }
                         case 2: return sj::assign(n.stage, sj::read_string(f));
                         case 3: return sj::assign(n.base64, sj::read_optional_string(f));
                         case 4: return sj::assign(n.caption_text, sj::read_optional_string(f));
                         case 5: return sj::assign(n.display, read_display(f));
                         case 6: return sj::assign(n.positions, read_position(f));
                         default: return sj::assign(n.page_no, sj::read_u32(f));
                       }
                     });
  if (!done) return tl::make_unexpected(std::move(done.error()));
  return n;
}

sj::Result<PageSize> read_page_size(const sj::Value& v) {
  PageSize size;
  auto done = record(v, "PageSize", {{"page_height"}, {"page_width"}}, [&size](std::size_t i, const sj::Value& f) {
    return sj::assign(i == 0 ? size.page_height : size.page_width, read_f32(f));
  });
  if (!done) return tl::make_unexpected(std::move(done.error()));
  return size;
}

sj::Result<CitationBlock> read_citation(const sj::Value& v) {
  CitationBlock c;
  auto done =
      record(v, "CitationBlock",
             {{"bbox"}, {"text"}, {"page_no"}, {"dest_page_no"}, {"citation_text"}, {"reference_text"}, {"page_size"}},
             [&c](std::size_t i, const sj::Value& f) -> sj::Result<void> {
               switch (i) {
                 case 0: return sj::assign(c.bbox, read_box(f));
                 case 1: return sj::assign(c.text, sj::read_string(f));
                 case 2: return sj::assign(c.page_no, sj::read_u32(f));
                 case 3: return sj::assign(c.dest_page_no, sj::read_u32(f));
                 case 4: return sj::assign(c.citation_text, sj::read_string(f));
                 case 5: return sj::assign(c.reference_text, sj::read_string(f));
                 default: return sj::assign(c.page_size, read_page_size(f));
               }
             });
  if (!done) return tl::make_unexpected(std::move(done.error()));
  return c;
}

}  // namespace

tl::expected<LexavoResp, std::string> read_lexavo_resp(const nlohmann::json& json) {
  return read_lexavo_resp_value(sj::from_json(json));
}

namespace {

// A stored tree read a node at a time: each node is parsed from its own text and read
// before the next, so no value of the whole tree is ever built (for a sheet of many rows
// that cost several times its text). Only a reading that succeeds is taken; any text
// the spans do not cover as expected, and any error, are left to the whole reading,
// which says exactly what is wrong.
std::optional<LexavoResp> read_node_by_node(std::string_view text) {
  if (!sj::check_depth(text)) return std::nullopt;
  auto members = sj::object_member_spans(text);
  if (!members) return std::nullopt;
  sj::Object outline;  // the document without its nodes, for the reading of its fields
  std::optional<std::vector<std::string_view>> nodes;
  for (const auto& [key_text, value_text] : *members) {
    auto key = sj::parse(key_text);
    if (!key || !key->as_string()) return std::nullopt;
    if (*key->as_string() == "tree" && !nodes) {
      nodes = sj::array_element_spans(value_text);
      if (!nodes) return std::nullopt;
      outline.emplace_back("tree", sj::Value(sj::Array{}));
      continue;
    }
    auto value = sj::parse(value_text);
    if (!value) return std::nullopt;
    outline.emplace_back(std::move(*key->as_string()), std::move(*value));
  }
  auto resp = read_lexavo_resp_value(sj::Value(std::move(outline)));
  if (!resp || !nodes) return std::nullopt;
  resp->tree.reserve(nodes->size());
  for (const auto node_text : *nodes) {
    auto value = sj::parse(node_text);
    if (!value) return std::nullopt;
    auto node = read_node(*value);
    if (!node) return std::nullopt;
    resp->tree.push_back(std::move(*node));
  }
  return std::move(*resp);
}

}  // namespace

tl::expected<LexavoResp, std::string> read_lexavo_resp_text(std::string_view text) {
  if (auto resp = read_node_by_node(text)) return std::move(*resp);
  auto value = sj::parse(text);
  if (!value) return tl::make_unexpected(std::move(value.error()));
  return read_lexavo_resp_value(*value);
}

tl::expected<LexavoResp, std::string> read_lexavo_resp_value(const utils::strict_json::Value& value) {
  LexavoResp resp;
  auto done = record(value, "LexavoResp", {{"tree"}, {"citation_blocks", true}, {"warnings", true}},
                     [&resp](std::size_t i, const sj::Value& f) -> sj::Result<void> {
                       if (i == 0) return sj::assign(resp.tree, read_list(f, read_node));
                       if (f.is_null()) return {};
                       if (i == 2) return sj::assign(resp.warnings, read_list(f, sj::read_string));
                       return sj::assign(resp.citation_blocks, read_list(f, read_citation));
                     });
  if (!done) return tl::make_unexpected(std::move(done.error()));
  return resp;
}

}  // namespace chunk_splitter::pdf_chunker::pdf_tree
