#pragma once
// Per-record field tables: which key of an element fills which member, in declaration
// order, with its presence rule. The reader works from these tables alone; the members
// are reached through type-erased accessors built from member pointers, so a table can
// never disagree with its record about a member's type.
//
// Keys: "@name" an attribute, "name" a child element, "$text" the element's own text,
// "$value" its whole mixed content. Presence follows the member's type: a plain value is
// required, an optional may be absent, a vector is a list of one or more unless declared
// defaulted (zero or more).
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "search/scholar/pubmed_records.hpp"

namespace search::scholar::engine::pubmed::fields {

enum class Presence { Required, Optional, Defaulted };
enum class Kind { Text, Record, List, Mixed };

struct RecordTable;
using TableGetter = const RecordTable& (*)();

struct Field {
  std::string_view key;
  Kind kind = Kind::Text;
  Presence presence = Presence::Required;
  TableGetter table = nullptr;  // Record, List: the child's table
  void (*set_text)(void* record, std::string text) = nullptr;
  void* (*open)(void* record) = nullptr;        // Record, List: a fresh child to fill
  void (*drop_item)(void* record) = nullptr;    // List: forget the item being read
  void (*clear)(void* record) = nullptr;        // absent (or empty) again
  MixedText* (*mixed)(void* record) = nullptr;  // Mixed
  bool items_in_runs = false;                   // List: items may stand apart (other elements between them)
};

struct RecordTable {
  std::string_view name;  // the record's name in error texts
  std::vector<Field> fields;

  int index(std::string_view key) const {
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (fields[i].key == key) return static_cast<int>(i);
    return -1;
  }
};

// A table for records of type R: lets the builders check a child table against the member.
template <class R>
struct TableOf : RecordTable {};

namespace detail {
template <class M>
struct member_of;
template <class R, class V>
struct member_of<V R::*> {
  using record = R;
  using value = V;
};
template <class T>
struct optional_of {
  using type = T;
  static constexpr bool is_optional = false;
};
template <class T>
struct optional_of<std::optional<T>> {
  using type = T;
  static constexpr bool is_optional = true;
};
template <auto M>
using Record = typename member_of<decltype(M)>::record;
template <auto M>
using Value = typename member_of<decltype(M)>::value;
template <auto M>
auto& member(void* record) {
  return static_cast<Record<M>*>(record)->*M;
}
template <auto M>
void clear(void* record) {
  member<M>(record) = Value<M>{};
}
}  // namespace detail

// An attribute, the element's own text, or a child element read as text.
template <auto M>
Field text(std::string_view key) {
  using V = detail::Value<M>;
  static_assert(std::is_same_v<typename detail::optional_of<V>::type, std::string>);
  Field f{key, Kind::Text, detail::optional_of<V>::is_optional ? Presence::Optional : Presence::Required};
  f.set_text = [](void* r, std::string t) { detail::member<M>(r) = std::move(t); };
  f.clear = detail::clear<M>;
  return f;
}

// A child element read as one record of the table Table() returns.
template <auto M, auto Table>
Field record(std::string_view key) {
  using V = detail::Value<M>;
  using X = typename detail::optional_of<V>::type;
  static_assert(std::is_same_v<decltype(Table()), const TableOf<X>&>);
  Field f{key, Kind::Record, detail::optional_of<V>::is_optional ? Presence::Optional : Presence::Required};
  f.table = []() -> const RecordTable& { return Table(); };
  f.open = [](void* r) -> void* {
    auto& m = detail::member<M>(r);
    if constexpr (detail::optional_of<V>::is_optional) return &m.emplace();
    else return &(m = X{});
  };
  f.clear = detail::clear<M>;
  return f;
}

// A run of sibling elements of one name, each read as one record of the table Table() returns.
template <auto M, auto Table>
Field list(std::string_view key, Presence presence = Presence::Required) {
  using V = detail::Value<M>;
  using X = typename detail::optional_of<V>::type::value_type;
  static_assert(std::is_same_v<typename detail::optional_of<V>::type, std::vector<X>>);
  static_assert(std::is_same_v<decltype(Table()), const TableOf<X>&>);
  Field f{key, Kind::List, detail::optional_of<V>::is_optional ? Presence::Optional : presence};
  f.table = []() -> const RecordTable& { return Table(); };
  f.open = [](void* r) -> void* {
    auto& m = detail::member<M>(r);
    if constexpr (detail::optional_of<V>::is_optional) {
      if (!m) m.emplace();
      return &m->emplace_back();
    } else {
      return &m.emplace_back();
    }
  };
  f.drop_item = [](void* r) {
    auto& m = detail::member<M>(r);
    if constexpr (detail::optional_of<V>::is_optional) m->pop_back();
    else m.pop_back();
  };
  f.clear = detail::clear<M>;
  return f;
}

// The element's whole content as inline pieces.
template <auto M>
Field mixed(Presence presence) {
  static_assert(std::is_same_v<detail::Value<M>, MixedText>);
  Field f{"$value", Kind::Mixed, presence};
  f.mixed = [](void* r) { return &detail::member<M>(r); };
  f.clear = detail::clear<M>;
  return f;
}

}  // namespace search::scholar::engine::pubmed::fields
