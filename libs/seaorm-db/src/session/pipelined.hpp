#pragma once
// Preparing a statement under a name and running it in one round trip: the prepare and
// the run go out together and the server answers both at once.
#include <vector>

struct pg_conn;
struct pg_result;

namespace seaorm_db::session {

struct PreparedRun {
  pg_result* prepared = nullptr;  // the prepare's answer: on failure, the text's own error
  pg_result* ran = nullptr;       // the run's answer, once the prepare has succeeded
  bool settled = true;            // false: the connection was left unfit for another statement
};

PreparedRun prepare_and_run(pg_conn* conn, const char* name, const char* sql, const std::vector<const char*>& values);

}  // namespace seaorm_db::session
