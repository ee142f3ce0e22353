#pragma once
// A JSON5 reader for plans written by a model. The text must be exactly one JSON5 value
// (white space and comments around it only). Numbers are kept as written, because what
// counts as readable depends on where a number stands. Bounded: a text larger than
// kMaxBytes or nested deeper than kMaxDepth is refused.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace arvelle::json5 {

inline constexpr std::size_t kMaxDepth = 256;
inline constexpr std::size_t kMaxBytes = 4u << 20;

struct Number {
  enum class Kind { Decimal, Hex, Infinity, NaN };
  Kind kind = Kind::Decimal;
  bool negative = false;
  bool signed_ = false;  // written with "+" or "-"
  bool integer = false;  // decimal without point or exponent
  std::string text;      // decimal: as written without sign; hex: the digits
};

struct Value;
using Array = std::vector<Value>;
using Object = std::vector<std::pair<std::string, Value>>;  // in text order, repeats kept

struct Value {
  std::variant<std::nullptr_t, bool, Number, std::string, Array, Object> data;
  bool is_null() const { return std::holds_alternative<std::nullptr_t>(data); }
};

using Error = std::string;

tl::expected<Value, Error> parse(std::string_view text);

// A plan-step number: read as a double, truncated toward zero and saturated to 32 bits
// (NaN gives 0); a decimal beyond the double range or a signed or over-long hex fails.
tl::expected<std::int32_t, Error> to_i32(const Number& n);
// Fails on any number that is not readable where it stands: a decimal integer beyond 64
// bits, a signed hex or one beyond 32 bits, a decimal beyond the double range.
tl::expected<void, Error> check_readable(const Value& v);
// A held value as JSON: integers and hex as integers, Infinity and NaN as null.
tl::expected<nlohmann::json, Error> to_json(const Value& v);

}  // namespace arvelle::json5
