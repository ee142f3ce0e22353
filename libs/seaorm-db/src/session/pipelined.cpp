#include "pipelined.hpp"

#include <libpq-fe.h>

namespace seaorm_db::session {

PreparedRun prepare_and_run(pg_conn* conn, const char* name, const char* sql, const std::vector<const char*>& values) {
  const int n = static_cast<int>(values.size());
  PreparedRun out;
  if (PQenterPipelineMode(conn) != 1) {
    out.prepared = PQprepare(conn, name, sql, n, nullptr);
    if (out.prepared && PQresultStatus(out.prepared) == PGRES_COMMAND_OK)
      out.ran = PQexecPrepared(conn, name, n, values.data(), nullptr, nullptr, 0);
    return out;
  }
  if (PQsendPrepare(conn, name, sql, n, nullptr) == 1 &&
      PQsendQueryPrepared(conn, name, n, values.data(), nullptr, nullptr, 0) == 1 && PQpipelineSync(conn) == 1) {
    // Each command's answers end with a null result and the sync's own result ends them
    // all. A run after a failed prepare is answered "aborted", which says nothing more.
    // The sync commits the run outside a transaction: an error there (a deferred
    // constraint) undid the run, and is its answer.
    PGresult** slots[] = {&out.prepared, &out.ran};
    int command = 0;
    for (;;) {
      PGresult* r = PQgetResult(conn);
      if (!r) {
        if (PQstatus(conn) != CONNECTION_OK || ++command > 3) break;
        continue;
      }
      if (PQresultStatus(r) == PGRES_PIPELINE_SYNC) {
        PQclear(r);
        break;
      }
      if (command < 2 && !*slots[command] && PQresultStatus(r) != PGRES_PIPELINE_ABORTED) {
        *slots[command] = r;
      } else if (command >= 2 && out.ran && PQresultStatus(r) == PGRES_FATAL_ERROR) {
        PQclear(out.ran);
        out.ran = r;
      } else {
        PQclear(r);
      }
    }
  }
  out.settled = PQexitPipelineMode(conn) == 1;
  return out;
}

}  // namespace seaorm_db::session
