#pragma once
// Row records read from JSON with the strict reader: an object whose members are named by
// the column identifiers (or an array of every column's value in order). Each column is
// taken at most once ("duplicate field `x`") and its value read at once by the column's
// type; other members are skipped; after the object the first column without a member
// whose field is not optional is missing ("missing field `x`"). A value's error names its
// column first ("id: invalid type: string \"42\", expected i64").
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <tl/expected.hpp>

#include "seaorm_db/entity.hpp"
#include "utils/strict_json.hpp"

namespace seaorm_db::json_record {

namespace sj = utils::strict_json;

sj::Result<void> read(std::string_view column, const sj::Value& value, std::int64_t& out);
sj::Result<void> read(std::string_view column, const sj::Value& value, bool& out);
sj::Result<void> read(std::string_view column, const sj::Value& value, std::string& out);
sj::Result<void> read(std::string_view column, const sj::Value& value, pg::Json& out);
sj::Result<void> read(std::string_view column, const sj::Value& value, Timestamp& out);
sj::Result<void> read(std::string_view column, const sj::Value& value, std::vector<std::string>& out);

// An enumeration by its JSON string.
template <entities::DbEnum E>
sj::Result<void> read(std::string_view column, const sj::Value& value, E& out) {
  if (!value.as_string() && !value.as_object())
    return tl::unexpected(std::string(column) + ": " + sj::invalid_type(value, "variant identifier"));
  auto e = entities::from_json_value<E>(value.to_json());
  if (!e) return tl::unexpected(std::string(column) + ": " + e.error());
  out = *e;
  return {};
}

// Null reads as absent.
template <class T>
sj::Result<void> read(std::string_view column, const sj::Value& value, std::optional<T>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  T inner{};
  if (auto r = read(column, value, inner); !r) return r;
  out = std::move(inner);
  return {};
}

template <class T>
inline constexpr bool kOptional = false;
template <class T>
inline constexpr bool kOptional<std::optional<T>> = true;

// The row record of entity `E` (an Entity made by SEAORM_DB_ENTITY).
template <class E>
tl::expected<typename E::Model, std::string> read_record(const sj::Value& value) {
  typename E::Model record;
  std::vector<sj::FieldSpec> columns;
  E::visit(record, [&](const char* name, auto& field) {
    columns.push_back({name, kOptional<std::decay_t<decltype(field)>>});
  });
  auto done = sj::read_struct(value, "Model", columns, [&](std::size_t index, const sj::Value& member) {
    sj::Result<void> r;
    std::size_t at = 0;
    E::visit(record, [&](const char* name, auto& field) {
      if (at++ == index) r = read(name, member, field);
    });
    return r;
  });
  if (!done) return tl::unexpected(std::move(done.error()));
  return record;
}

// `error` of a value found at `path` ("events[2]"), as the error of the whole:
// "events[2].id: ..." for a column's error, "events[2]: ..." for the record's own.
std::string within(std::string_view path, const std::string& error);

}  // namespace seaorm_db::json_record
