#include "seaorm_db/unique_violation.hpp"

namespace seaorm_db {

bool is_unique_violation(const DbErr& e, std::string_view constraint) {
  return e.kind == DbErrKind::Exec && e.sqlstate == "23505" && e.constraint == constraint;
}

}  // namespace seaorm_db
