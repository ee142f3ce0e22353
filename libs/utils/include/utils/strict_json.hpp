#pragma once
// Strict JSON reading for records whose read errors are part of their contract:
// duplicate keys are kept (so they can be refused), numbers keep their kind, and the
// error texts follow one fixed style:
//   missing field `x`          duplicate field `x`
//   invalid type: string "1", expected i64
//   invalid length 3, expected struct Task with 5 elements
//   unknown variant `x`, expected one of `a`, `b`

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace utils::strict_json {

struct Value;
using Array = std::vector<Value>;
using Object = std::vector<std::pair<std::string, Value>>;  // in document order, duplicates kept

struct Float {
  double value;
  std::string text;  // as written
};

struct Value {
  std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, Float, std::string, Array, Object> data;

  Value() = default;
  template <typename T, typename = std::enable_if_t<!std::is_same_v<std::decay_t<T>, Value>>>
  explicit Value(T&& v) : data(std::forward<T>(v)) {}
  // Out of line: a recursive variant's copies can only be made once Object's pair is complete.
  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  ~Value();

  bool is_null() const;
  const std::string* as_string() const;
  const Array* as_array() const;
  const Object* as_object() const;
  // Plain JSON for values read into free-form fields.
  nlohmann::json to_json() const;
};

inline bool Value::is_null() const { return std::holds_alternative<std::nullptr_t>(data); }
inline const std::string* Value::as_string() const { return std::get_if<std::string>(&data); }
inline const Array* Value::as_array() const { return std::get_if<Array>(&data); }
inline const Object* Value::as_object() const { return std::get_if<Object>(&data); }

using Error = std::string;
template <typename T>
using Result = tl::expected<T, Error>;

// Outside input nests at most this deep; deeper text is refused before anything is
// built from it (readers and destructors of JSON values recurse per level).
inline constexpr std::size_t kMaxDepth = 512;
// "nesting deeper than 512 levels" when `text` opens more arrays and objects at once.
Result<void> check_depth(std::string_view text);

// Both refuse nesting beyond kMaxDepth first.
Result<Value> parse(std::string_view text);
Result<nlohmann::json> parse_json(std::string_view text);

// A value already held as plain JSON (repeated keys are gone by then), for reading it
// into a record with the readers below.
Value from_json(const nlohmann::json& json);

// "string \"x\"", "integer `5`", "floating point `1.5`", "boolean `true`", "null",
// "sequence", "map".
std::string describe(const Value& value);
Error invalid_type(const Value& value, std::string_view expected);

// "missing field `x`", "duplicate field `x`", "unknown field `x`, expected one of `a`, `b`"
// (", there are no fields" when none is known): the one wording of member errors.
Error missing_field(std::string_view name);
Error duplicate_field(std::string_view name);
Error unknown_field(std::string_view name, const std::vector<std::string_view>& known);

// Plain JSON of a value whose members are read later from the JSON itself (command
// arguments, stored settings, streamed chunks): a key given twice anywhere is refused,
// "<path>: duplicate field `x`" with the path of the object holding it, counted from
// `path`, the value's own ("args" gives "args.a[2]"; none for the value itself at none).
Result<nlohmann::json> plain_json(const Value& value, std::string_view path = {});

// Text stored from outside cannot hold U+0000 (the database's text type has no room for
// it). The path of the first string or key holding one ("upload_type.content",
// "tags[1]", "" for the value itself), or none.
std::optional<std::string> nul_character_at(const Value& value);

Result<bool> read_bool(const Value& value);
// Any number; integers are converted.
Result<double> read_f64(const Value& value);
Result<std::int32_t> read_i32(const Value& value);
Result<std::int64_t> read_i64(const Value& value);
Result<std::uint64_t> read_u64(const Value& value);
Result<std::uint32_t> read_u32(const Value& value);
Result<std::string> read_string(const Value& value);
Result<std::vector<std::int64_t>> read_i64_list(const Value& value);
// A sequence of strings. Errors name `field`: "<field>: <reason>" for a value that is
// no sequence, "<field>[i]: <reason>" for an element that is no string.
Result<std::vector<std::string>> read_string_list(const Value& value, std::string_view field);
// Null reads as none.
Result<std::optional<std::string>> read_optional_string(const Value& value);
Result<std::optional<bool>> read_optional_bool(const Value& value);

// Stores a value read for a field in `out`, or passes the reading's error on.
template <typename T>
Result<void> assign(T& out, Result<T> value) {
  if (!value) return tl::unexpected(std::move(value.error()));
  out = std::move(*value);
  return {};
}

// Reads a record given as an object (known keys once each, others ignored) or as an
// array of its fields in order. `read_field` is called for each present field with
// its index in `fields`; fields never presented and not `optional` are missing.
struct FieldSpec {
  std::string_view name;
  bool optional = false;  // absent reads as none
};
Result<void> read_struct(const Value& value, std::string_view struct_name, const std::vector<FieldSpec>& fields,
                         const std::function<Result<void>(std::size_t index, const Value& field)>& read_field);

}  // namespace utils::strict_json
