/*
 * Turns the parser output document into JSON through to_json overloads that call one another from
 * the tree down to the boxes. Unset display fields are written as null, whereas an absent image or
 * absent child rows leave their key out.
 */
#include "parser/document.hpp"

#include <cctype>
#include <cmath>
#include <limits>

namespace parser::converter {

// The cast to unsigned char is needed because tolower is undefined for negative char values.
// "Table" gives "TABLE", "Header" gives "SECTION-TEXT".
std::string kind_word(const std::string& type) {
  std::string lower;
  for (char c : type) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (lower == "title") return "TITLE";
  if (lower == "image") return "IMAGE";
  if (lower == "table") return "TABLE";
  return "SECTION-TEXT";
}

namespace {

template <typename T>
nlohmann::json optional_value(const std::optional<T>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

// Shared by children and entries, so both carry the same keys.
template <typename Record>
void common_fields(nlohmann::json& j, const Record& r) {
  j["display"] = to_json(r.display);
  j["positions"] = to_json(r.positions);
  j["page_no"] = r.page_no;
  j["text"] = r.text;
  if (r.base64) j["base64"] = *r.base64;
  j["type"] = kind_word(r.type);
  j["stage"] = r.stage;
}

}  // namespace

nlohmann::json to_json(const Display& d) {
  nlohmann::json j;
  j["left"] = optional_value(d.left);
  j["top"] = optional_value(d.top);
  j["right"] = optional_value(d.right);
  j["bottom"] = optional_value(d.bottom);
  j["page_width"] = optional_value(d.page_width);
  j["page_height"] = optional_value(d.page_height);
  j["align"] = optional_value(d.align);
  j["bold"] = optional_value(d.bold);
  j["font_size"] = optional_value(d.font_size);
  // JSON has no form for infinity or not-a-number, so these become null here.
  j["indent"] = d.indent && std::isfinite(*d.indent) ? nlohmann::json(*d.indent) : nlohmann::json(nullptr);
  return j;
}

nlohmann::json to_json(const Positions& p) {
  nlohmann::json j;
  j["bbox"] = p.bbox;
  j["page_height"] = p.page_height;
  j["page_no"] = p.page_no;
  j["page_width"] = p.page_width;
  return j;
}

nlohmann::json to_json(const Child& c) {
  nlohmann::json j = nlohmann::json::object();
  common_fields(j, c);
  return j;
}

// Rows that are present but empty still give "children": [], which a reader can tell from a
// missing key.
nlohmann::json to_json(const Entry& e) {
  nlohmann::json j = nlohmann::json::object();
  common_fields(j, e);
  if (e.children) {
    auto rows = nlohmann::json::array();
    for (const auto& row : *e.children) {
      auto list = nlohmann::json::array();
      for (const auto& child : row) list.push_back(to_json(child));
      rows.push_back(std::move(list));
    }
    j["children"] = std::move(rows);
  }
  return j;
}

nlohmann::json to_json(const Document& d) {
  auto tree = nlohmann::json::array();
  for (const auto& e : d.tree) tree.push_back(to_json(e));
  // The nested braces make an object with one key; an empty document gives {"tree": []}.
  return {{"tree", std::move(tree)}};
}

// The bounds are tested before the cast because converting an out-of-range double to an integer is
// undefined. So 3e9 gives 2147483647 and -2.7 gives -2.
std::int32_t saturating_i32(double value) {
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::trunc(value));
}

}  // namespace parser::converter
