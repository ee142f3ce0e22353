#include "pipeline_job/task/unexpected_error.hpp"

#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "blocking/pool.hpp"
#include "seaorm_db/connection.hpp"
#include "seaorm_db/error.hpp"
#include "seaorm_db/query/knowledge/documents.hpp"
#include "tracing/tracing.hpp"

namespace pipeline_job::task {

namespace {

constexpr const char* kTarget = "pipeline_job::task";
using seaorm_db::entities::DocumentStatus;

// A session the server ended (a backend killed, a restart) fails only the statement that
// was on it: the write is made again at once on a fresh session, then after short pauses
// (a second and a half in all), before its failure goes back to the caller.
constexpr int kWrites = 6;
constexpr std::chrono::milliseconds kFirstPause{100};

bool cancelled(boost::asio::cancellation_state state) { return state.cancelled() != boost::asio::cancellation_type::none; }

boost::asio::awaitable<StatusWrite> mark_document(std::int64_t document_id, DocumentStatus status,
                                                  std::string message) {
  using seaorm_db::query::knowledge::documents::DocumentsQuery;
  auto update = [document_id, status, message] {
    return DocumentsQuery::update_documents_by_id(seaorm_db::get_db(), document_id, status, message,
                                                  seaorm_db::pg::Json::object());
  };
  auto pause = kFirstPause;
  for (int write = 1;; ++write) {
    auto this_write = update;  // the pool takes what it runs
    StatusWrite written = co_await blocking::run(this_write);
    if (written || !written.error().may_pass() || write == kWrites) co_return written;
    if (write > 1) {
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, pause);
      (void)co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
      pause *= 2;
    }
    if (cancelled(co_await boost::asio::this_coro::cancellation_state)) co_return written;
  }
}

}  // namespace

boost::asio::awaitable<StatusWrite> mark_document_failed(std::int64_t document_id, std::string message) {
  co_return co_await mark_document(document_id, DocumentStatus::Failed, std::move(message));
}

boost::asio::awaitable<StatusWrite> mark_document_retrying(std::int64_t document_id, const std::string& cause) {
  co_return co_await mark_document(document_id, DocumentStatus::Processing, "Trying again: " + cause);
}

boost::asio::awaitable<JobError> handle_unexpected_error(std::int64_t document_id, std::string error_text,
                                                         bool may_pass) {
  TRACE_ERROR(kTarget, "[MQ unexpected error] {}", seaorm_db::debug_quote(error_text));
  co_return co_await end_document_job(document_id, std::move(error_text), may_pass);
}

boost::asio::awaitable<JobError> end_document_job(std::int64_t document_id, std::string error_text, bool may_pass) {
  JobError error = JobError::of(error_text, may_pass);
  StatusWrite written;
  if (may_pass) written = co_await mark_document_retrying(document_id, error.message);
  else written = co_await mark_document_failed(document_id, error.message);
  if (written || !written.error().may_pass()) co_return error;
  // The document would keep the status of a run that is over: the job is run again, and
  // the run again writes it.
  TRACE_WARN(kTarget, "document {} keeps its status for now, the job runs again: {}", document_id,
             written.error().display());
  co_return JobError::passing(error.message);
}

}  // namespace pipeline_job::task
