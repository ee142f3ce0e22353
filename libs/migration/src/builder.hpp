#pragma once
// Statement texts shared by the migrations. Names the builder writes are double-quoted.
#include <initializer_list>
#include <string>

#include "migration/migrator.hpp"

namespace migration::build {

using seaorm_db::migrator::sql;
using seaorm_db::migrator::Step;

std::string q(const std::string& name);
std::string cols(std::initializer_list<std::string> names);

Step create_index(const std::string& name, const std::string& table, std::initializer_list<std::string> columns);
Step create_unique_index(const std::string& name, const std::string& table, std::initializer_list<std::string> columns);
Step drop_index(const std::string& name, bool if_exists = false);
Step drop_foreign_key(const std::string& table, const std::string& name);
// "ALTER TABLE t DROP CONSTRAINT IF EXISTS t_pkey;"
Step drop_primary_key(const std::string& table);
Step drop_table(const std::string& table, bool if_exists = false);
Step create_enum(const std::string& type, std::initializer_list<std::string> values);
Step drop_type(const std::string& type);

}  // namespace migration::build
