#pragma once
// Conversions between field types and PostgreSQL's text format. Every value travels as a
// bound parameter; `cast` names the type a parameter is cast to where the column needs it
// (enum types), and `select_cast` how a column is selected for reading (enums as text).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "seaorm_db/entities/sea_orm_active_enums.hpp"
#include "seaorm_db/time.hpp"

namespace seaorm_db::pg {

using Json = nlohmann::ordered_json;
using Text = std::optional<std::string>;  // one parameter or one cell; nullopt is NULL

// Array literal ({"a","b"}) and its parser for one-dimensional text arrays.
std::string array_literal(const std::vector<std::string>& items);
tl::expected<std::vector<std::optional<std::string>>, std::string> parse_array(std::string_view text);

template <class T>
struct Value;  // static Text bind(const T&); static tl::expected<T,std::string> read(const char*, bool null);

template <class T>
struct Value<std::optional<T>> {
  static constexpr std::string_view cast = Value<T>::cast;
  static constexpr std::string_view select_cast = Value<T>::select_cast;
  static constexpr bool nullable = true;
  static Text bind(const std::optional<T>& v) { return v ? Value<T>::bind(*v) : Text{}; }
  static tl::expected<std::optional<T>, std::string> read(const char* s, bool null) {
    if (null) return std::optional<T>{};
    auto r = Value<T>::read(s, false);
    if (!r) return tl::unexpected(r.error());
    return std::optional<T>{std::move(*r)};
  }
};

#define SEAORM_DB_PLAIN_VALUE \
  static constexpr std::string_view cast = ""; \
  static constexpr std::string_view select_cast = ""; \
  static constexpr bool nullable = false;

template <>
struct Value<std::int64_t> {
  SEAORM_DB_PLAIN_VALUE
  static Text bind(std::int64_t v) { return std::to_string(v); }
  static tl::expected<std::int64_t, std::string> read(const char* s, bool);
};
template <>
struct Value<std::int32_t> {
  SEAORM_DB_PLAIN_VALUE
  static Text bind(std::int32_t v) { return std::to_string(v); }
  static tl::expected<std::int32_t, std::string> read(const char* s, bool);
};
template <>
struct Value<std::int16_t> {
  SEAORM_DB_PLAIN_VALUE
  static Text bind(std::int16_t v) { return std::to_string(v); }
  static tl::expected<std::int16_t, std::string> read(const char* s, bool);
};
template <>
struct Value<bool> {
  SEAORM_DB_PLAIN_VALUE
  static Text bind(bool v) { return v ? "true" : "false"; }
  static tl::expected<bool, std::string> read(const char* s, bool);
};
template <>
struct Value<std::string> {
  SEAORM_DB_PLAIN_VALUE
  static Text bind(const std::string& v) { return v; }
  static tl::expected<std::string, std::string> read(const char* s, bool) { return std::string(s); }
};
template <>
struct Value<Json> {
  static constexpr std::string_view cast = "jsonb";
  static constexpr std::string_view select_cast = "";
  static constexpr bool nullable = false;
  static Text bind(const Json& v) { return v.dump(); }
  static tl::expected<Json, std::string> read(const char* s, bool);
};
template <>
struct Value<Timestamp> {
  SEAORM_DB_PLAIN_VALUE
  static Text bind(const Timestamp& v) { return v.to_rfc3339(); }
  // Stored instants come back at offset zero whatever the session's zone.
  static tl::expected<Timestamp, std::string> read(const char* s, bool);
};
template <>
struct Value<std::vector<std::int64_t>> {
  SEAORM_DB_PLAIN_VALUE
  static Text bind(const std::vector<std::int64_t>& v);
  static tl::expected<std::vector<std::int64_t>, std::string> read(const char* s, bool);
};
template <>
struct Value<std::vector<std::string>> {
  SEAORM_DB_PLAIN_VALUE
  static Text bind(const std::vector<std::string>& v) { return array_literal(v); }
  static tl::expected<std::vector<std::string>, std::string> read(const char* s, bool);
};
#undef SEAORM_DB_PLAIN_VALUE

template <entities::DbEnum E>
struct Value<E> {
  static constexpr std::string_view cast = entities::EnumTraits<E>::type_name;
  static constexpr std::string_view select_cast = "text";
  static constexpr bool nullable = false;
  static Text bind(E v) { return entities::to_db(v); }
  static tl::expected<E, std::string> read(const char* s, bool) { return entities::from_db<E>(s); }
};

template <entities::DbEnum E>
struct Value<std::vector<E>> {
  // Arrays of enum types need "<type>[]"; composing the view at compile time is awkward,
  // so the array cast is spelled through array_cast().
  static constexpr std::string_view cast = "";
  static constexpr std::string_view select_cast = "text[]";
  static constexpr bool nullable = false;
  static std::string array_cast() { return std::string(entities::EnumTraits<E>::type_name) + "[]"; }
  static Text bind(const std::vector<E>& v) {
    std::vector<std::string> items;
    for (E e : v) items.push_back(entities::to_db(e));
    return array_literal(items);
  }
  static tl::expected<std::vector<E>, std::string> read(const char* s, bool) {
    auto items = parse_array(s);
    if (!items) return tl::unexpected(items.error());
    std::vector<E> out;
    for (const auto& it : *items) {
      if (!it)
        return tl::unexpected(std::string("unexpected NULL element in ") + std::string(entities::EnumTraits<E>::name) +
                              " array");
      auto e = entities::from_db<E>(*it);
      if (!e) return tl::unexpected(e.error());
      out.push_back(*e);
    }
    return out;
  }
};

// The cast a bound value of T needs in SQL ("" for none).
template <class T>
std::string cast_of() {
  if constexpr (requires { Value<T>::array_cast(); }) return Value<T>::array_cast();
  else if constexpr (requires {
                       typename T::value_type;
                       Value<typename T::value_type>::array_cast();
                     } &&
                     Value<T>::nullable)
    return Value<typename T::value_type>::array_cast();
  else return std::string(Value<T>::cast);
}

// "$n" or "CAST($n AS type)".
template <class T>
std::string placeholder(int n) {
  std::string c = cast_of<T>();
  return c.empty() ? "$" + std::to_string(n) : "CAST($" + std::to_string(n) + " AS " + c + ")";
}

}  // namespace seaorm_db::pg
