/*
 * Builds the DDL text of common schema changes and wraps each finished text in a Step through sql;
 * names go through q, except in drop_primary_key.
 */
#include "builder.hpp"

#include "seaorm_db/entity.hpp"

namespace migration::build {

std::string q(const std::string& name) { return seaorm_db::quote_ident(name); }

// The separator is left out while the result is empty: {"team_id", "name"} gives "team_id", "name"
// with both names quoted.
std::string cols(std::initializer_list<std::string> names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + q(n);
  return out;
}

Step create_index(const std::string& name, const std::string& table, std::initializer_list<std::string> columns) {
  return sql("CREATE INDEX " + q(name) + " ON " + q(table) + " (" + cols(columns) + ")");
}
Step create_unique_index(const std::string& name, const std::string& table,
                         std::initializer_list<std::string> columns) {
  return sql("CREATE UNIQUE INDEX " + q(name) + " ON " + q(table) + " (" + cols(columns) + ")");
}
Step drop_index(const std::string& name, bool if_exists) {
  return sql(std::string("DROP INDEX ") + (if_exists ? "IF EXISTS " : "") + q(name));
}
Step drop_foreign_key(const std::string& table, const std::string& name) {
  return sql("ALTER TABLE " + q(table) + " DROP CONSTRAINT " + q(name));
}
// Relies on PostgreSQL naming an unnamed primary key <table>_pkey, so "users" drops users_pkey.
// The table name is unquoted and must be a plain lower-case identifier.
Step drop_primary_key(const std::string& table) {
  return sql("ALTER TABLE " + table + " DROP CONSTRAINT IF EXISTS " + table + "_pkey;");
}
Step drop_table(const std::string& table, bool if_exists) {
  return sql(std::string("DROP TABLE ") + (if_exists ? "IF EXISTS " : "") + q(table));
}
// Labels are wrapped in single quotes without escaping, so they must contain none. Their order
// becomes the type's sort order.
Step create_enum(const std::string& type, std::initializer_list<std::string> values) {
  std::string list;
  for (const auto& v : values) list += (list.empty() ? "'" : ", '") + v + "'";
  return sql("CREATE TYPE " + q(type) + " AS ENUM (" + list + ")");
}
Step drop_type(const std::string& type) { return sql("DROP TYPE " + q(type)); }

}  // namespace migration::build
