/*
 * Tells whether a parse result holds nothing but blanks, for a JSON document with a "tree" of
 * nodes and for the rows of a workbook. Both lacks_text() overloads stop at the first text that is
 * not blank.
 */
#include "parser/no_text.hpp"

namespace parser {
namespace {

bool non_blank(const std::string& text) { return text.find_first_not_of(" \t\r\n\f\v") != std::string::npos; }

bool non_blank(const nlohmann::json& node) {
  if (!node.is_object()) return false;
  auto text = node.find("text");
  if (text == node.end() || !text->is_string()) return false;
  return non_blank(text->get_ref<const std::string&>());
}

// A node's own text, or the text of a cell in its rows of children.
bool node_has_text(const nlohmann::json& node) {
  if (non_blank(node)) return true;
  if (!node.is_object()) return false;
  auto rows = node.find("children");
  if (rows == node.end() || !rows->is_array()) return false;
  // A row may be an object with its own text or an array of cells.
  for (const auto& row : *rows) {
    if (non_blank(row)) return true;
    if (row.is_array())
      for (const auto& cell : row)
        if (non_blank(cell)) return true;
  }
  return false;
}

}  // namespace

// Content without a "tree" array is not judged and answers false; an empty tree answers true.
bool lacks_text(const nlohmann::json& content) {
  if (!content.is_object()) return false;
  auto tree = content.find("tree");
  if (tree == content.end() || !tree->is_array()) return false;
  for (const auto& node : *tree)
    if (node_has_text(node)) return false;
  return true;
}

bool lacks_text(const converter::SheetRows& rows) {
  for (const auto& row : rows.rows)
    if (non_blank(row.text)) return false;
  return true;
}

}  // namespace parser
