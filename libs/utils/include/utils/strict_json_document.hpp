#pragma once
// Reading a whole JSON document (a request body) into a record, with every failure
// placed in the text: "<path>: <message> at line L column C", line and column counted
// from 1, the column in characters. The path is the one the record's reader puts before
// its message ("ids[0]", "payload[2].Text"); failures of the record as a whole have none.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

#include "utils/strict_json.hpp"

namespace utils::strict_json {

// Why a document was refused. `syntax`: the text is no well-formed JSON, or something
// other than white space follows the value or the elements a record takes; else the JSON
// is well formed and does not fit the record.
struct Failure {
  bool syntax = false;
  std::string detail;
};

// The message a reader gives for an array longer than the record (or tuple) it fills.
inline constexpr std::string_view kTrailingCharacters = "trailing characters";

struct TextPosition {
  std::size_t line = 1;
  std::size_t column = 1;
};
// Of the byte at `offset`; of the last byte for offsets past the end.
TextPosition position_at(std::string_view text, std::size_t offset);
// " at line L column C".
std::string position_text(const TextPosition& position);

// The value of `text`, refusing a byte-order mark, nesting beyond kMaxDepth, malformed
// JSON and text after the value.
tl::expected<Value, Failure> parse_document(std::string_view text);

// A reader's failure on the value of `text`, placed where the reader stopped: at the
// repeated key of "duplicate field", at the start of a sequence or map of the wrong type,
// else at the end of the value its path names (the whole value without a path).
Failure locate(std::string_view text, std::string_view error);
// The same place, for records whose messages name no path: the path before the message
// only places it ("tags[1]: invalid type: ..." gives "invalid type: ... at line L column C").
Failure locate_unnamed(std::string_view text, std::string_view error);

template <class T>
tl::expected<T, Failure> read_document(std::string_view text, Result<T> (*read)(const Value&)) {
  auto value = parse_document(text);
  if (!value) return tl::unexpected(std::move(value.error()));
  auto record = read(*value);
  if (!record) return tl::unexpected(locate(text, record.error()));
  return std::move(*record);
}

}  // namespace utils::strict_json
