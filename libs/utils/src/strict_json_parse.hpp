#pragma once
// The one JSON parse behind both strict readers: the tree, or where and why it stopped.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "utils/strict_json.hpp"

namespace utils::strict_json::detail {

struct ParseStop {
  std::string message;       // the parser's text, "parse error at line L, column C: ..." for syntax
  std::size_t offset = 0;    // bytes read when it stopped (0 when refused before reading)
  bool after_value = false;  // a whole value was read and something other than white space followed
};

// The direct reader first; text it gives up on goes to the event parser, which accepts
// and builds the same and also tells where and why anything else stops.
tl::expected<Value, ParseStop> parse_at(std::string_view text);

// For malformed text that ends before its value does, or closes a list or object right
// after a comma: "EOF while parsing a value" (an object, a list, a string: by what was
// open) or "trailing comma", then " at line L column C" (the end of the text, or the
// closing bracket). None when the text stops in any other way first.
std::optional<std::string> early_end_or_trailing_comma(std::string_view text);

// The value of well-formed text within kMaxDepth, or none (without saying why).
std::optional<Value> read_well_formed(std::string_view text);
// nlohmann's event parser into a Value, with its account of any stop.
tl::expected<Value, ParseStop> parse_by_events(std::string_view text);

}  // namespace utils::strict_json::detail
