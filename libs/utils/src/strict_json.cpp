/*
 * Turns JSON text into a Value tree that keeps repeated keys and the text of floats, and reads
 * typed values out of it with precise error messages. parse gives the tree, read_struct hands each
 * field to a callback, and the read_ functions check kind and range without throwing on a
 * mismatch. Errors are plain strings, optionally led by a path and ": ". The locate functions in
 * strict_json_document.cpp parse these strings to find the place in the text, so their wording is
 * a contract between the two files.
 */
#include "utils/strict_json.hpp"

#include <fmt/format.h>

#include "strict_json_parse.hpp"

#include <limits>

namespace utils::strict_json {

Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;
Value::~Value() = default;

// Scans brackets without parsing, so over-deep text is refused before a parser sees it. Bracket
// kinds are not matched up; malformed text is left for the parser to report.
Result<void> check_depth(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Skips the escaped character, so an escaped quote does not end the string and brackets
      // after it stay uncounted.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // Exactly kMaxDepth levels pass; the next opening bracket fails.
      if (++depth > kMaxDepth) return tl::unexpected("nesting deeper than " + std::to_string(kMaxDepth) + " levels");
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The depth > 0 test above keeps a stray closing bracket from wrapping the unsigned counter.
      --depth;
    }
  }
  return {};
}

Result<nlohmann::json> parse_json(std::string_view text) {
  if (auto shallow = check_depth(text); !shallow) return tl::unexpected(shallow.error());
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return tl::unexpected(std::string(e.what()));
  }
}

// Keeps only the message of a failed parse; parse_document uses detail::parse_at directly because
// it needs the offset as well.
Result<Value> parse(std::string_view text) {
  auto value = detail::parse_at(text);
  if (!value) return tl::unexpected(std::move(value.error().message));
  return std::move(*value);
}

tl::expected<Value, detail::ParseStop> detail::parse_at(std::string_view text) {
  // When this first reader yields nothing, the same text is read again from the start by events,
  // and that run supplies the value or the stop.
  if (auto value = read_well_formed(text)) return std::move(*value);
  return parse_by_events(text);
}

nlohmann::json Value::to_json() const {
  return std::visit(
      [](const auto& v) -> nlohmann::json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Float>) {
          // Only the number survives here; the text held beside it is dropped.
          return v.value;
        } else if constexpr (std::is_same_v<T, Array>) {
          nlohmann::json out = nlohmann::json::array();
          for (const auto& item : v) out.push_back(item.to_json());
          return out;
        } else if constexpr (std::is_same_v<T, Object>) {
          nlohmann::json out = nlohmann::json::object();
          // Assignment lets the last of several equal keys win: a given as 1 and then 2 ends as 2.
          // plain_json refuses such input instead.
          for (const auto& [key, item] : v) out[key] = item.to_json();
          return out;
        } else {
          return v;
        }
      },
      data);
}

namespace {

// A key given twice: the steps to the object holding it ("a.b[2]"), and the key.
struct Repeat {
  std::string path;
  std::string key;
};

// Paths are built from the inside out, one step per level of return. Putting "a" before "b[2]"
// gives "a.b[2]", before "[2]" gives "a[2]", and before an empty path just "a".
std::string step_before(std::string step, const std::string& path) {
  if (path.empty()) return step;
  if (path.front() != '[') step += '.';
  return step + path;
}

// Converts depth first and stops at the first repeated key. The Repeat starts with an empty path
// at the object holding the key, and each enclosing level adds its own step on the way out.
tl::expected<nlohmann::json, Repeat> plain(const Value& value) {
  if (const auto* object = value.as_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, item] : *object) {
      // Tested before the value is converted, so the repeat is reported ahead of anything wrong
      // inside the second value.
      if (out.contains(key)) return tl::unexpected(Repeat{"", key});
      auto inner = plain(item);
      if (!inner) return tl::unexpected(Repeat{step_before(key, inner.error().path), std::move(inner.error().key)});
      out.emplace(key, std::move(*inner));
    }
    return out;
  }
  if (const auto* items = value.as_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (std::size_t i = 0; i < items->size(); ++i) {
      auto inner = plain((*items)[i]);
      if (!inner) {
        return tl::unexpected(
            Repeat{step_before("[" + std::to_string(i) + "]", inner.error().path), std::move(inner.error().key)});
      }
      out.push_back(std::move(*inner));
    }
    return out;
  }
  // Only scalars get here, so to_json does not descend and cannot hide a repeat.
  return value.to_json();
}

}  // namespace

// The given path is where value itself sits, and goes in front of the path found inside it: "cfg"
// with a repeat at "a[1]" reports "cfg.a[1]: " and the message. With both empty, the message
// stands alone.
Result<nlohmann::json> plain_json(const Value& value, std::string_view path) {
  auto out = plain(value);
  if (out) return std::move(*out);
  const auto& repeat = out.error();
  const std::string where = path.empty() ? repeat.path : step_before(std::string(path), repeat.path);
  if (where.empty()) return tl::unexpected(duplicate_field(repeat.key));
  return tl::unexpected(where + ": " + duplicate_field(repeat.key));
}

Value from_json(const nlohmann::json& json) {
  switch (json.type()) {
    case nlohmann::json::value_t::boolean: return Value(json.get<bool>());
    case nlohmann::json::value_t::number_integer: return Value(json.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: {
      // As the parser holds them: unsigned only beyond the signed range.
      const auto n = json.get<std::uint64_t>();
      // 5 stored as unsigned becomes signed, while 2^63 stays unsigned. The narrower integer
      // readers rely on this when they reject every unsigned value as too large.
      if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return Value(static_cast<std::int64_t>(n));
      return Value(n);
    }
    // The text is nlohmann's own rendering, since the spelling in the source is already gone: 1.50
    // reads "1.5" here.
    case nlohmann::json::value_t::number_float: return Value(Float{json.get<double>(), json.dump()});
    case nlohmann::json::value_t::string: return Value(json.get<std::string>());
    case nlohmann::json::value_t::array: {
      Array items;
      items.reserve(json.size());
      for (const auto& item : json) items.push_back(from_json(item));
      return Value(std::move(items));
    }
    case nlohmann::json::value_t::object: {
      Object members;
      members.reserve(json.size());
      for (const auto& [key, item] : json.items()) members.emplace_back(key, from_json(item));
      return Value(std::move(members));
    }
    // Null lands here, as do nlohmann's binary and discarded kinds.
    default: return Value(nullptr);
  }
}

// Scalars are shown with their value, containers only by kind. stop_offset looks for "sequence"
// and "map" after "invalid type: " to point at the start of the value, not its end.
std::string describe(const Value& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) return "null";
        else if constexpr (std::is_same_v<T, bool>) return fmt::format("boolean `{}`", v);
        else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>)
          return fmt::format("integer `{}`", v);
        else if constexpr (std::is_same_v<T, Float>) return fmt::format("floating point `{}`", v.text);
        else if constexpr (std::is_same_v<T, std::string>) return "string " + nlohmann::json(v).dump();
        else if constexpr (std::is_same_v<T, Array>) return "sequence";
        else return "map";
      },
      value.data);
}

Error invalid_type(const Value& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

Error missing_field(std::string_view name) { return fmt::format("missing field `{}`", name); }

// stop_offset matches this opening and takes the key from between the backquotes to find its
// second occurrence.
Error duplicate_field(std::string_view name) { return fmt::format("duplicate field `{}`", name); }

Error unknown_field(std::string_view name, const std::vector<std::string_view>& known) {
  if (known.empty()) return fmt::format("unknown field `{}`, there are no fields", name);
  std::string list;
  for (const auto& k : known) list += fmt::format("{}`{}`", list.empty() ? "" : ", ", k);
  // One known name reads "expected" and the name; two or more read "expected one of" and the list.
  return fmt::format("unknown field `{}`, expected {}{}", name, known.size() == 1 ? "" : "one of ", list);
}

// No coercion: 0, 1 and the string "true" are all type errors.
Result<bool> read_bool(const Value& value) {
  if (const auto* v = std::get_if<bool>(&value.data)) return *v;
  return tl::unexpected(invalid_type(value, "a boolean"));
}

// Integers are accepted too, but beyond 2^53 they may round: 2^53 + 1 becomes 2^53.
Result<double> read_f64(const Value& value) {
  if (const auto* v = std::get_if<Float>(&value.data)) return v->value;
  if (const auto* v = std::get_if<std::int64_t>(&value.data)) return static_cast<double>(*v);
  if (const auto* v = std::get_if<std::uint64_t>(&value.data)) return static_cast<double>(*v);
  return tl::unexpected(invalid_type(value, "f64"));
}

// A wrong kind is an "invalid type", an integer out of range an "invalid value". A float such as
// 1.0 is refused even though it is whole.
Result<std::int32_t> read_i32(const Value& value) {
  if (const auto* v = std::get_if<std::int64_t>(&value.data)) {
    if (*v >= std::numeric_limits<std::int32_t>::min() && *v <= std::numeric_limits<std::int32_t>::max())
      return static_cast<std::int32_t>(*v);
    return tl::unexpected(fmt::format("invalid value: integer `{}`, expected i32", *v));
  }
  if (const auto* v = std::get_if<std::uint64_t>(&value.data)) {
    // Unsigned values lie beyond the int64 range, so none can fit and no comparison is needed.
    return tl::unexpected(fmt::format("invalid value: integer `{}`, expected i32", *v));
  }
  return tl::unexpected(invalid_type(value, "i32"));
}

Result<std::int64_t> read_i64(const Value& value) {
  if (const auto* v = std::get_if<std::int64_t>(&value.data)) return *v;
  if (const auto* v = std::get_if<std::uint64_t>(&value.data)) {
    return tl::unexpected(fmt::format("invalid value: integer `{}`, expected i64", *v));
  }
  return tl::unexpected(invalid_type(value, "i64"));
}

Result<std::uint64_t> read_u64(const Value& value) {
  if (const auto* v = std::get_if<std::uint64_t>(&value.data)) return *v;
  if (const auto* v = std::get_if<std::int64_t>(&value.data)) {
    // Ordinary non-negative numbers are held as signed, so this is the usual path; the unsigned
    // branch serves values from 2^63 up.
    if (*v >= 0) return static_cast<std::uint64_t>(*v);
    return tl::unexpected(fmt::format("invalid value: integer `{}`, expected u64", *v));
  }
  return tl::unexpected(invalid_type(value, "u64"));
}

Result<std::uint32_t> read_u32(const Value& value) {
  if (const auto* v = std::get_if<std::int64_t>(&value.data)) {
    // Compared as 64-bit signed numbers, so -1 is refused and not wrapped; 4294967295 is the
    // largest value accepted.
    if (*v >= 0 && *v <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(*v);
    return tl::unexpected(fmt::format("invalid value: integer `{}`, expected u32", *v));
  }
  if (const auto* v = std::get_if<std::uint64_t>(&value.data)) {
    return tl::unexpected(fmt::format("invalid value: integer `{}`, expected u32", *v));
  }
  return tl::unexpected(invalid_type(value, "u32"));
}

Result<std::string> read_string(const Value& value) {
  if (const auto* v = value.as_string()) return *v;
  return tl::unexpected(invalid_type(value, "a string"));
}

Result<std::vector<std::string>> read_string_list(const Value& value, std::string_view field) {
  const auto* array = value.as_array();
  if (!array) return tl::unexpected(fmt::format("{}: {}", field, invalid_type(value, "a sequence")));
  std::vector<std::string> out;
  out.reserve(array->size());
  for (std::size_t i = 0; i < array->size(); ++i) {
    auto s = read_string((*array)[i]);
    // Written as a path, so a bad second entry of tags starts with "tags[1]: " and locate can walk
    // to that element.
    if (!s) return tl::unexpected(fmt::format("{}[{}]: {}", field, i, s.error()));
    out.push_back(std::move(*s));
  }
  return out;
}

// Null gives an empty optional. A key that is absent altogether is settled earlier, by
// read_struct.
Result<std::optional<std::string>> read_optional_string(const Value& value) {
  if (value.is_null()) return std::optional<std::string>();
  if (const auto* v = value.as_string()) return std::optional<std::string>(*v);
  return tl::unexpected(invalid_type(value, "a string"));
}

Result<std::optional<bool>> read_optional_bool(const Value& value) {
  if (value.is_null()) return std::optional<bool>();
  if (const auto* v = std::get_if<bool>(&value.data)) return std::optional<bool>(*v);
  return tl::unexpected(invalid_type(value, "a boolean"));
}

Result<std::vector<std::int64_t>> read_i64_list(const Value& value) {
  const auto* array = value.as_array();
  if (!array) return tl::unexpected(invalid_type(value, "a sequence"));
  std::vector<std::int64_t> out;
  out.reserve(array->size());
  for (const auto& item : *array) {
    auto v = read_i64(item);
    // The element's error is passed on without its index, unlike in read_string_list.
    if (!v) return tl::unexpected(v.error());
    out.push_back(*v);
  }
  return out;
}

// Accepts a record as an array in field order or as an object by name. read_field gets the index
// into fields, and its error is returned unchanged. It runs as values are met, so after a failure
// the caller's record may be partly filled. Keys not in fields are skipped without an error.
Result<void> read_struct(const Value& value, std::string_view struct_name, const std::vector<FieldSpec>& fields,
                         const std::function<Result<void>(std::size_t, const Value&)>& read_field) {
  if (const auto* array = value.as_array()) {
    // The array form must give every field: optional ones too (as null).
    if (array->size() != fields.size()) {
      // longer_than_record reads both numbers back from this message: 3 given for 2 fields is then
      // reported as trailing characters.
      return tl::unexpected(fmt::format("invalid length {}, expected struct {} with {} element{}", array->size(),
                                        struct_name, fields.size(), fields.size() == 1 ? "" : "s"));
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (auto r = read_field(i, (*array)[i]); !r) return r;
    }
    return {};
  }
  const auto* object = value.as_object();
  if (!object) return tl::unexpected(invalid_type(value, fmt::format("struct {}", struct_name)));
  std::vector<bool> seen(fields.size(), false);
  for (const auto& [key, field] : *object) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].name != key) continue;
      // Checked before read_field, so a second value never overwrites the first.
      if (seen[i]) return tl::unexpected(duplicate_field(key));
      seen[i] = true;
      if (auto r = read_field(i, field); !r) return r;
      break;
    }
  }
  // Runs after the whole object, so a bad or repeated field is reported before a missing one, and
  // missing ones in the order of fields. For an absent optional field read_field is never called,
  // which leaves the caller's initial value in place.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!seen[i] && !fields[i].optional) return tl::unexpected(missing_field(fields[i].name));
  }
  return {};
}

}  // namespace utils::strict_json
