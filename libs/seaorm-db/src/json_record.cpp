/*
 * Converts single JSON values into typed record fields, one read overload per field type. Failures
 * come back as text led by the column name, and within then puts an outer path before that text,
 * so nested errors name the full place.
 */
#include "seaorm_db/json_record.hpp"

namespace seaorm_db::json_record {
namespace {

// Leaves out untouched on failure, so a field keeps its former value.
template <class T>
sj::Result<void> named(std::string_view column, sj::Result<T> value, T& out) {
  if (!value) return tl::unexpected(std::string(column) + ": " + value.error());
  out = std::move(*value);
  return {};
}

}  // namespace

sj::Result<void> read(std::string_view column, const sj::Value& value, std::int64_t& out) {
  return named(column, sj::read_i64(value), out);
}

sj::Result<void> read(std::string_view column, const sj::Value& value, bool& out) {
  return named(column, sj::read_bool(value), out);
}

sj::Result<void> read(std::string_view column, const sj::Value& value, std::string& out) {
  return named(column, sj::read_string(value), out);
}

// Any JSON value, null included; the value is free-form, so a key repeated inside it keeps
// its last value.
sj::Result<void> read(std::string_view, const sj::Value& value, pg::Json& out) {
  out = pg::Json(value.to_json());
  return {};
}

sj::Result<void> read(std::string_view column, const sj::Value& value, Timestamp& out) {
  constexpr std::string_view kExpected = "an RFC 3339 date and time";
  const auto* text = value.as_string();
  // A value that is not a string is reported as a wrong type, an unparsable string as an invalid
  // value.
  if (!text) return tl::unexpected(std::string(column) + ": " + sj::invalid_type(value, kExpected));
  auto t = Timestamp::parse(*text);
  if (!t) {
    return tl::unexpected(std::string(column) + ": invalid value: " + sj::describe(value) + ", expected " +
                          std::string(kExpected));
  }
  out = *t;
  return {};
}

sj::Result<void> read(std::string_view column, const sj::Value& value, std::vector<std::string>& out) {
  return sj::assign(out, sj::read_string_list(value, column));
}

std::string within(std::string_view path, const std::string& error) {
  const auto colon = error.find(": ");
  // A column prefix has no space before its first ": ". With path "a", "name: bad" gives "a.name:
  // bad", "[2]: bad" gives "a[2]: bad", and "invalid type: null" gives "a: invalid type: null".
  const bool column_error = colon != std::string::npos && colon > 0 && error.find(' ') > colon;
  return std::string(path) + (column_error ? (error.front() == '[' ? "" : ".") : ": ") + error;
}

}  // namespace seaorm_db::json_record
