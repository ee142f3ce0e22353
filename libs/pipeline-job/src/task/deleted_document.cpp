/*
 * Checks whether a job's document row still exists, running the count query on the blocking pool
 * while the coroutine waits, and yields an aborted error when it does not.
 */
#include "pipeline_job/task/deleted_document.hpp"

#include <fmt/format.h>

#include "blocking/pool.hpp"
#include "seaorm_db/connection.hpp"
#include "tracing/tracing.hpp"

namespace pipeline_job::task {

JobError deleted_document_error(std::int64_t document_id) {
  return JobError::aborted(fmt::format("Stopped: document {} no longer exists", document_id));
}

boost::asio::awaitable<std::optional<JobError>> deleted_document(std::int64_t document_id) {
  auto look = [document_id] {
    seaorm_db::pg::Params p;
    p.bind(document_id);
    return seaorm_db::get_db().query("SELECT count(*) AS n FROM knowledge_documents WHERE id = $1", p);
  };
  auto rows = co_await blocking::run(look);
  // Only a count that was read and is 0 ends the job; a failed query or an unreadable count yields
  // nothing, because neither proves a deletion.
  if (!rows || rows->rows() != 1) co_return std::nullopt;
  auto n = rows->row(0).get<std::int64_t>("n");
  if (!n || *n > 0) co_return std::nullopt;
  TRACE_INFO("pipeline_job::task", "document {} no longer exists: its job ends without running", document_id);
  co_return deleted_document_error(document_id);
}

}  // namespace pipeline_job::task
