/*
 * Turns a tree of outline entries into JSON and back, and gives the JSON schema of one entry. Both
 * directions recurse through the children: writing alternates between the node and the list form
 * of to_json, and reading calls read_outline_node for each child. Reading stops at the first error
 * and hands it up unchanged, so a caller gets the whole tree or none of it.
 */
#include "utils/pdf.hpp"

namespace utils::pdf {
namespace sj = utils::strict_json;

// ordered_json keeps the order of insertion, so the keys come out as title, level, page, children.
nlohmann::ordered_json to_json(const OutlineNode& node) {
  nlohmann::ordered_json out;
  out["title"] = node.title;
  out["level"] = node.level;
  out["page"] = node.page;
  out["children"] = to_json(node.children);
  return out;
}

nlohmann::ordered_json to_json(const std::vector<OutlineNode>& nodes) {
  // Starts as an array so that an entry without children writes [] and not null; read_outline_node
  // accepts only an array there.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& n : nodes) out.push_back(to_json(n));
  return out;
}

// Builds the node field by field in the callback. The level is taken as written and is not
// compared with the depth at which the entry is nested.
sj::Result<OutlineNode> read_outline_node(const sj::Value& value) {
  OutlineNode node;
  // The order here is what the case numbers below stand for: 0 is title, 3 is children. Moving or
  // inserting a field means renumbering the cases.
  static const std::vector<sj::FieldSpec> kFields = {{"title"}, {"level"}, {"page"}, {"children"}};
  auto read = sj::read_struct(value, "OutlineNode", kFields,
                              [&](std::size_t index, const sj::Value& field) -> sj::Result<void> {
                                switch (index) {
                                  case 0: {
                                    auto title = sj::read_string(field);
                                    if (!title) return tl::unexpected(title.error());
                                    node.title = std::move(*title);
                                    return {};
                                  }
                                  case 1: {
                                    auto level = sj::read_u64(field);
                                    if (!level) return tl::unexpected(level.error());
                                    node.level = *level;
                                    return {};
                                  }
                                  case 2: {
                                    auto page = sj::read_u32(field);
                                    if (!page) return tl::unexpected(page.error());
                                    node.page = *page;
                                    return {};
                                  }
                                  // Covers index 3, children, and would also take in any field
                                  // added to the end of kFields without a case of its own.
                                  default: {
                                    const auto* children = field.as_array();
                                    if (!children) return tl::unexpected(sj::invalid_type(field, "a sequence"));
                                    // The list read replaces what the node held instead of adding
                                    // to it.
                                    node.children.clear();
                                    for (const auto& child : *children) {
                                      auto c = read_outline_node(child);
                                      // An error deep in the tree passes through each enclosing
                                      // call this way, so one bad grandchild fails the whole read.
                                      if (!c) return tl::unexpected(c.error());
                                      node.children.push_back(std::move(*c));
                                    }
                                    return {};
                                  }
                                }
                              });
  // The callback has written into `node` as it went; after an error the partly filled node is
  // dropped.
  if (!read) return tl::unexpected(read.error());
  return node;
}

// The top level has to be an array: [] gives an empty outline, while a single entry object that is
// not wrapped in one is refused as an invalid type.
sj::Result<std::vector<OutlineNode>> read_outline(std::string_view json_text) {
  auto value = sj::parse(json_text);
  if (!value) return tl::unexpected(value.error());
  const auto* items = value->as_array();
  if (!items) return tl::unexpected(sj::invalid_type(*value, "a sequence"));
  std::vector<OutlineNode> nodes;
  for (const auto& item : *items) {
    auto node = read_outline_node(item);
    if (!node) return tl::unexpected(node.error());
    nodes.push_back(std::move(*node));
  }
  return nodes;
}

nlohmann::ordered_json outline_node_schema() {
  // In the raw string \n stays as two characters, which the JSON parser then turns into a line
  // break. All four fields are required, matching what to_json writes; children are described only
  // as objects, without repeating the schema inside itself.
  return nlohmann::ordered_json::parse(R"({
    "type": "object",
    "description": "Document outline structure.\nRepresents a single entry in the document's outline.",
    "required": ["title", "level", "page", "children"],
    "properties": {
      "title": {"type": "string", "description": "The title text of this outline entry."},
      "level": {"type": "integer", "minimum": 0,
                "description": "The nesting level of this outline entry in the document structure."},
      "page": {"type": "integer", "format": "int32", "minimum": 0,
               "description": "The page number where this outline entry's content begins."},
      "children": {"type": "array", "items": {"type": "object"},
                   "description": "Nested outline entries that fall under this entry.\nForms a tree structure of the document's organization."}
    }
  })");
}

}  // namespace utils::pdf
