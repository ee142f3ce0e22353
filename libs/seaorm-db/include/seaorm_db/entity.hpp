#pragma once
// What every entity shares: the two record forms, reading rows by column name, the JSON
// form of fields, and the insert/update/select statements built from an entity's columns.
// An entity is declared once as a column list (see SEAORM_DB_ENTITY below).
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "seaorm_db/error.hpp"
#include "seaorm_db/pg/result.hpp"
#include "seaorm_db/pool.hpp"

// Entities declare their JSON readers over the strict reader's values (json_record.hpp).
namespace utils::strict_json {
struct Value;
}  // namespace utils::strict_json

namespace seaorm_db {

enum class SlotState { Unset, Set, Unchanged };

// One column of an insertable record.
template <class T>
struct Slot {
  SlotState state = SlotState::Unset;
  T value{};
  Slot& operator=(T v) {
    state = SlotState::Set;
    value = std::move(v);
    return *this;
  }
  bool is_set() const { return state == SlotState::Set; }
  bool has_value() const { return state != SlotState::Unset; }
  // Yields state and value, leaving the slot unset.
  std::pair<SlotState, T> take() {
    auto out = std::make_pair(state, std::move(value));
    state = SlotState::Unset;
    value = T{};
    return out;
  }
};

// A table or column name inside SQL: double quotes, inner quotes doubled.
std::string quote_ident(const std::string& name);

namespace json_form {
using J = nlohmann::ordered_json;
inline J of(std::int64_t v) { return v; }
inline J of(std::int32_t v) { return v; }
inline J of(std::int16_t v) { return v; }
inline J of(bool v) { return v; }
inline J of(const std::string& v) { return v; }
inline J of(const J& v) { return v; }
inline J of(const Timestamp& v) { return v.to_rfc3339(); }
inline J of(const std::vector<std::int64_t>& v) { return J(v); }
inline J of(const std::vector<std::string>& v) { return J(v); }
template <entities::DbEnum E>
J of(E e) {
  return entities::to_json_text(e);
}
template <entities::DbEnum E>
J of(const std::vector<E>& v) {
  J out = J::array();
  for (E e : v) out.push_back(entities::to_json_text(e));
  return out;
}
template <class T>
J of(const std::optional<T>& v) {
  return v ? of(*v) : J(nullptr);
}
}  // namespace json_form

// The form a value takes inside a JSON row handed to the database (enums as their labels).
namespace db_json {
using J = nlohmann::ordered_json;
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_enum_list : std::false_type {};
template <entities::DbEnum E>
struct is_enum_list<std::vector<E>> : std::true_type {};

template <class T>
J of(const T& v) {
  if constexpr (is_optional<T>::value) {
    return v ? of(*v) : J(nullptr);
  } else if constexpr (entities::DbEnum<T>) {
    return entities::to_db(v);
  } else if constexpr (is_enum_list<T>::value) {
    J out = J::array();
    for (auto e : v) out.push_back(entities::to_db(e));
    return out;
  } else {
    return json_form::of(v);
  }
}
}  // namespace db_json

namespace detail {

template <class T>
std::string select_expr(const std::string& qualifier, const char* column, const std::string& alias) {
  std::string col = qualifier.empty() ? quote_ident(column) : quote_ident(qualifier) + "." + quote_ident(column);
  std::string_view cast = pg::Value<T>::select_cast;
  if (!cast.empty()) col = "CAST(" + col + " AS " + std::string(cast) + ")";
  return col + " AS " + quote_ident(alias);
}

}  // namespace detail

// Operations every entity offers; E is the entity's traits type made by SEAORM_DB_ENTITY.
template <class E>
struct EntityOps {
  using Model = typename E::Model;
  using ActiveModel = typename E::ActiveModel;

  // Every column in declaration order, read casts applied, named prefix+column.
  static std::string select_list(const std::string& qualifier = E::table, const std::string& prefix = "") {
    std::string out;
    Model m;
    E::visit(m, [&](const char* name, auto& field) {
      using T = std::decay_t<decltype(field)>;
      if (!out.empty()) out += ", ";
      out += detail::select_expr<T>(qualifier, name, prefix + name);
    });
    return out;
  }

  static tl::expected<Model, DbErr> from_row(const pg::Row& row) {
    Model m;
    std::optional<DbErr> err;
    E::visit(m, [&](const char* name, auto& field) {
      if (err) return;
      using T = std::decay_t<decltype(field)>;
      auto v = row.template get<T>(name);
      if (!v) err = v.error();
      else field = std::move(*v);
    });
    if (err) return tl::unexpected(*err);
    return m;
  }

  // All rows of a result; the first unreadable row fails the whole read.
  static tl::expected<std::vector<Model>, DbErr> from_result(const pg::Result& r, const std::string& prefix = "") {
    std::vector<Model> out;
    out.reserve(r.rows());
    for (int i = 0; i < r.rows(); ++i) {
      auto m = from_row(r.row(i).with_prefix(prefix));
      if (!m) return tl::unexpected(m.error());
      out.push_back(std::move(*m));
    }
    return out;
  }

  static ActiveModel to_active(const Model& m) {
    ActiveModel a;
    Model copy = m;
    E::visit2(copy, a, [](auto& field, auto& slot) {
      slot.state = SlotState::Unchanged;
      slot.value = field;
    });
    return a;
  }

  static nlohmann::ordered_json to_json(const Model& m) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    Model& mm = const_cast<Model&>(m);
    E::visit(mm, [&](const char* name, auto& field) { j[name] = json_form::of(field); });
    return j;
  }

  // INSERT of every slot holding a value, RETURNING the stored row.
  static std::pair<std::string, pg::Params> insert_sql(const ActiveModel& a) {
    pg::Params p;
    std::string cols, vals;
    ActiveModel& aa = const_cast<ActiveModel&>(a);
    E::visit(aa, [&](const char* name, auto& slot) {
      if (!slot.has_value()) return;
      if (!cols.empty()) cols += ", ", vals += ", ";
      cols += quote_ident(name);
      vals += p.add(slot.value);
    });
    std::string sql = "INSERT INTO " + quote_ident(E::table) +
                      (cols.empty() ? std::string(" DEFAULT VALUES") : " (" + cols + ") VALUES (" + vals + ")") +
                      " RETURNING " + select_list(E::table);
    return {sql, p};
  }

  // Many rows in one statement whatever their number: the rows travel as one bound JSON
  // array. Every record must hold values in the same slots. Rows come back in input order.
  static tl::expected<std::pair<std::string, pg::Params>, DbErr> insert_many_sql(const std::vector<ActiveModel>& rows) {
    std::vector<std::string> names;
    nlohmann::ordered_json arr = nlohmann::ordered_json::array();
    std::optional<DbErr> err;
    for (size_t i = 0; i < rows.size(); ++i) {
      nlohmann::ordered_json obj = nlohmann::ordered_json::object();
      std::vector<std::string> these;
      ActiveModel& aa = const_cast<ActiveModel&>(rows[i]);
      E::visit(aa, [&](const char* name, auto& slot) {
        if (!slot.has_value()) return;
        these.emplace_back(name);
        obj[name] = db_json::of(slot.value);
      });
      if (i == 0) names = these;
      else if (these != names) err = DbErr::custom("records of one bulk insert must set the same columns");
      arr.push_back(std::move(obj));
    }
    if (err) return tl::unexpected(*err);
    if (names.empty()) return tl::unexpected(DbErr::custom("bulk insert without columns"));
    std::string cols, from_rec;
    for (const auto& n : names) {
      cols += (cols.empty() ? "" : ", ") + quote_ident(n);
      from_rec += std::string(from_rec.empty() ? "" : ", ") + "r." + quote_ident(n);
    }
    pg::Params p;
    p.bind(arr);
    std::string sql = "INSERT INTO " + quote_ident(E::table) + " (" + cols + ") SELECT " + from_rec +
                      " FROM jsonb_array_elements($1::jsonb) WITH ORDINALITY AS e(v, n), jsonb_populate_record(NULL::" +
                      quote_ident(E::table) + ", e.v) AS r ORDER BY e.n RETURNING " + select_list(E::table);
    return std::make_pair(sql, p);
  }

  template <class Conn>
  static tl::expected<std::vector<Model>, DbErr> insert_many(Conn& c, const std::vector<ActiveModel>& rows) {
    if (rows.empty()) return std::vector<Model>{};
    auto st = insert_many_sql(rows);
    if (!st) return tl::unexpected(st.error());
    auto r = c.query(st->first, st->second);
    if (!r) return tl::unexpected(r.error());
    return from_result(*r);
  }

  // UPDATE of the set slots of the row whose key the record holds, RETURNING it.
  static tl::expected<std::pair<std::string, pg::Params>, DbErr> update_sql(const ActiveModel& a) {
    pg::Params p;
    std::string sets, where;
    ActiveModel& aa = const_cast<ActiveModel&>(a);
    E::visit(aa, [&](const char* name, auto& slot) {
      if (!slot.is_set() || E::is_key(name)) return;
      if (!sets.empty()) sets += ", ";
      sets += quote_ident(name) + " = " + p.add(slot.value);
    });
    bool key_missing = false;
    E::visit(aa, [&](const char* name, auto& slot) {
      if (!E::is_key(name)) return;
      if (!slot.has_value()) key_missing = true;
      if (!where.empty()) where += " AND ";
      where += quote_ident(name) + " = " + p.add(slot.value);
    });
    if (key_missing) return tl::unexpected(DbErr::custom("update needs the primary key of the row"));
    if (sets.empty()) {
      // Nothing to write: read the row back unchanged.
      return std::make_pair("SELECT " + select_list(E::table) + " FROM " + quote_ident(E::table) + " WHERE " + where,
                            p);
    }
    return std::make_pair(
        "UPDATE " + quote_ident(E::table) + " SET " + sets + " WHERE " + where + " RETURNING " + select_list(E::table),
        p);
  }

  template <class Conn>
  static tl::expected<Model, DbErr> insert(Conn& c, const ActiveModel& a) {
    auto [sql, p] = insert_sql(a);
    return one(c.query(sql, p), "insert returned no row");
  }

  template <class Conn>
  static tl::expected<Model, DbErr> update(Conn& c, const ActiveModel& a) {
    auto st = update_sql(a);
    if (!st) return tl::unexpected(st.error());
    return one(c.query(st->first, st->second), "None of the records are updated");
  }

  // Insert when the key slot is unset, else update; the stored row comes back.
  template <class Conn>
  static tl::expected<Model, DbErr> save(Conn& c, const ActiveModel& a) {
    bool key_unset = false;
    ActiveModel& aa = const_cast<ActiveModel&>(a);
    E::visit(aa, [&](const char* name, auto& slot) {
      if (E::is_key(name) && !slot.has_value()) key_unset = true;
    });
    return key_unset ? insert(c, a) : update(c, a);
  }

  // SELECT all columns WHERE <condition> (values bound in `p`), then any tail (ORDER BY/LIMIT).
  template <class Conn>
  static tl::expected<std::vector<Model>, DbErr> select(Conn& c, const std::string& condition, const pg::Params& p,
                                                        const std::string& tail = "") {
    std::string sql = "SELECT " + select_list(E::table) + " FROM " + quote_ident(E::table);
    if (!condition.empty()) sql += " WHERE " + condition;
    if (!tail.empty()) sql += " " + tail;
    auto r = c.query(sql, p);
    if (!r) return tl::unexpected(r.error());
    return from_result(*r);
  }

  // DELETE WHERE <condition>, returning the removed rows.
  template <class Conn>
  static tl::expected<std::vector<Model>, DbErr> delete_where(Conn& c, const std::string& condition,
                                                              const pg::Params& p) {
    auto r = c.query(
        "DELETE FROM " + quote_ident(E::table) + " WHERE " + condition + " RETURNING " + select_list(E::table), p);
    if (!r) return tl::unexpected(r.error());
    return from_result(*r);
  }

 private:
  static tl::expected<Model, DbErr> one(tl::expected<pg::Result, DbErr> r, const char* none) {
    if (!r) return tl::unexpected(r.error());
    if (r->rows() == 0) return tl::unexpected(DbErr::custom(none));
    return from_row(r->row(0));
  }
};

}  // namespace seaorm_db

// Declares an entity from a column list X(name, type): Model, ActiveModel and Entity
// (table name, key columns, field visitors). `KEYS` is a brace list of key column names.
#define SEAORM_DB_FIELD_DECL(name, type) type name{};
#define SEAORM_DB_SLOT_DECL(name, type) ::seaorm_db::Slot<type> name{};
#define SEAORM_DB_VISIT_ONE(name, type) f(#name, m.name);
#define SEAORM_DB_VISIT_TWO(name, type) f(m.name, a.name);
#define SEAORM_DB_ENTITY(TABLE, COLUMNS, ...) \
  struct Model { \
    COLUMNS(SEAORM_DB_FIELD_DECL) \
  }; \
  struct ActiveModel { \
    COLUMNS(SEAORM_DB_SLOT_DECL) \
  }; \
  struct Entity { \
    using Model = ::seaorm_db::entities::TABLE::Model; \
    using ActiveModel = ::seaorm_db::entities::TABLE::ActiveModel; \
    static constexpr const char* table = #TABLE; \
    static bool is_key(std::string_view c) { \
      for (std::string_view k : {__VA_ARGS__}) \
        if (k == c) return true; \
      return false; \
    } \
    template <class M, class F> \
    static void visit(M& m, F&& f) { \
      COLUMNS(SEAORM_DB_VISIT_ONE) \
    } \
    template <class F> \
    static void visit2(Model& m, ActiveModel& a, F&& f) { \
      COLUMNS(SEAORM_DB_VISIT_TWO) \
    } \
  }; \
  using Ops = ::seaorm_db::EntityOps<Entity>;
