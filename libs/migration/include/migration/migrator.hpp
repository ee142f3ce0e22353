#pragma once
// The ordered list of schema migrations and the builders of enum column defaults.
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "seaorm_db/error.hpp"
#include "seaorm_db/migration_step.hpp"

namespace seaorm_db {
class DatabaseConnection;
}

namespace migration {

using seaorm_db::migrator::Migration;

struct Migrator {
  // A new list, in the fixed order of application, on every call.
  static std::vector<Migration> migrations();
  static tl::expected<void, seaorm_db::DbErr> up(const seaorm_db::DatabaseConnection& db);
  static tl::expected<void, seaorm_db::DbErr> refresh(const seaorm_db::DatabaseConnection& db);
};

// Makes the process-wide database handle run `Migrator::up` when it is first opened.
void install();

// '<value>'::<type>
std::string enum_default_value(const std::string& value, const std::string& type);
// '{<value>}'::<type>[]
std::string enum_array_default_value(const std::string& value, const std::string& type);

// Settings the seed migrations read from the environment.
// DB_ROLE_PASSWORD: login password of the two database roles (a random one when unset).
// ADMIN_PASSWORD_HASH: bcrypt hash stored for "Admin" (none when unset: no password login).
std::string db_role_password();
std::string admin_password_hash();

}  // namespace migration
