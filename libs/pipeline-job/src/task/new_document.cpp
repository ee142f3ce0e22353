/*
 * Stores a new document together with its first history entry, and puts a parse job on the queue
 * with repeated attempts. The two steps are separate calls: the insert yields the document's id
 * and queues nothing, and the push touches no row.
 */
#include "pipeline_job/task/new_document.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "conf/config.hpp"
#include "tracing/tracing.hpp"

namespace pipeline_job::task {
namespace {

using Documents = seaorm_db::entities::knowledge_documents::Ops;

}  // namespace

// Nothing notifies the local condition and its predicate stays false, so the wait ends only by
// timeout (true) or by a stop request (false), which cuts it short.
bool pause_between_attempts(std::chrono::seconds wait, std::stop_token stop) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  return !cv.wait_for(lock, stop, wait, [] { return false; }) && !stop.stop_requested();
}

tl::expected<std::int64_t, seaorm_db::DbErr> insert_document_with_history(
    const seaorm_db::DatabaseConnection& db, seaorm_db::entities::knowledge_documents::ActiveModel row,
    const FirstHistory& history) {
  const auto cfg = conf::config();
  // Whatever the caller set in these three fields is replaced by the current configuration.
  row.splitter_name = cfg->splitter_name;
  row.chunk_size = std::optional<std::int32_t>(static_cast<std::int32_t>(cfg->chunk_size));
  row.chunk_overlap = std::optional<std::int32_t>(static_cast<std::int32_t>(cfg->chunk_overlap));
  // One statement, so both rows or neither without a transaction of several round trips:
  // every upload call waits for this one.
  auto [document, p] = Documents::insert_sql(row);
  // The history values join the insert's own parameters, so one list serves both parts;
  // document_id comes from the row just inserted.
  const std::string sql = "WITH document AS (" + document +
                          ") INSERT INTO knowledge_document_history (document_id, status, status_message, metadata) "
                          "SELECT id, " +
                          p.add(history.status) + ", " + p.add(std::optional<std::string>(history.status_message)) +
                          ", " + p.add(history.metadata) + " FROM document RETURNING document_id";
  auto written = db.query(sql, p);
  if (!written) return tl::unexpected(written.error());
  if (written->rows() != 1) return tl::unexpected(seaorm_db::DbErr::custom("insert returned no row"));
  return written->row(0).get<std::int64_t>(0);
}

tl::expected<void, QueueError> push_parse_with_retries(const ApalisConn& queue, const ParseDoc& job, int retries,
                                                       std::stop_token stop, const char* log_target) {
  std::chrono::seconds wait(1);
  // With retries = 3, up to four pushes are made, with pauses of 1, 2 and 4 seconds between them;
  // 0 means a single push.
  for (int left = retries;; --left) {
    TRACE_INFO(log_target, "trigger parse_doc task");
    auto pushed = queue.push_blocking(job);
    if (pushed || left == 0) return pushed;
    TRACE_WARN(log_target, "Failed to send parse task, retrying in {} seconds. Error: {}", wait.count(),
               pushed.error().display());
    // A stop during the pause returns the last push's error.
    if (!pause_between_attempts(wait, stop)) return pushed;
    wait *= 2;
  }
}

}  // namespace pipeline_job::task
