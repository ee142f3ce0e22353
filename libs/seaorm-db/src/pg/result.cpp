/*
 * Wraps a libpq result and clears it when its owner lets go. A null result counts as zero rows,
 * columns and affected rows.
 */
#include "seaorm_db/pg/result.hpp"

#include <cstdlib>

#include <libpq-fe.h>

namespace seaorm_db::pg {

Result::Result(pg_result* res) : res_(res, PQclear) {}
int Result::rows() const { return res_ ? PQntuples(res_.get()) : 0; }
int Result::columns() const { return res_ ? PQnfields(res_.get()) : 0; }
std::uint64_t Result::affected() const {
  if (!res_) return 0;
  const char* t = PQcmdTuples(res_.get());
  // Statements without a row count give an empty text, read here as 0.
  return (t && *t) ? std::strtoull(t, nullptr, 10) : 0;
}
Row Result::row(int i) const { return Row(this, i); }
int Result::column_index(const std::string& name) const {
  if (!res_) return -1;
  // PQfnumber folds unquoted names to lower case; quote to match exactly.
  return PQfnumber(res_.get(), ("\"" + name + "\"").c_str());
}
// Points into the result's own memory. SQL NULL reads as an empty text, so is_null must tell them
// apart.
const char* Result::cell(int row, int col) const { return PQgetvalue(res_.get(), row, col); }
bool Result::is_null(int row, int col) const { return PQgetisnull(res_.get(), row, col) != 0; }

}  // namespace seaorm_db::pg
