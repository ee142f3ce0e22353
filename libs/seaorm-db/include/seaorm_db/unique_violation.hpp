#pragma once
// Refusals by a unique constraint: the row a concurrent writer committed first.
#include <string_view>

#include "seaorm_db/error.hpp"

namespace seaorm_db {

// Whether the server refused the statement for a key that `constraint` (a unique
// constraint or index, by name) already holds.
bool is_unique_violation(const DbErr& e, std::string_view constraint);

}  // namespace seaorm_db
