#pragma once
// The parser output document: a flat list of entries, each one piece of text with its
// kind, its display box and its position on the pages. Spreadsheet rows and the
// elements of the outside partitioning service are returned in this form.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace parser::converter {

struct Display {
  std::optional<std::int32_t> left, top, right, bottom;
  std::optional<std::int32_t> page_width, page_height;
  std::optional<std::string> align;
  std::optional<bool> bold;
  std::optional<std::int32_t> font_size;
  std::optional<double> indent;  // written as null also when not finite
};

struct Positions {
  std::vector<std::array<std::int32_t, 4>> bbox;  // one box per page covered
  std::int32_t page_height = 0;
  std::vector<std::int32_t> page_no;
  std::int32_t page_width = 0;
};

struct Child {
  Display display;
  Positions positions;
  std::int32_t page_no = 0;
  std::string text;
  std::optional<std::string> base64;
  std::string type;  // the producer's kind word; written through `kind_word`
  std::string stage;
};

// An entry is a child that may carry rows of children of its own.
struct Entry : Child {
  std::optional<std::vector<std::vector<Child>>> children;
};

struct Document {
  std::vector<Entry> tree;
};

// "title", "image" and "table" (any letter case) become "TITLE", "IMAGE", "TABLE";
// every other word becomes "SECTION-TEXT".
std::string kind_word(const std::string& type);

nlohmann::json to_json(const Display& display);
nlohmann::json to_json(const Positions& positions);
nlohmann::json to_json(const Child& child);
nlohmann::json to_json(const Entry& entry);
nlohmann::json to_json(const Document& document);

// Truncation toward zero; not-a-number gives 0; values beyond the range clamp.
std::int32_t saturating_i32(double value);

}  // namespace parser::converter
