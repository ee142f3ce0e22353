#include "pipeline_job/task/unexpected_error.hpp"

#include "blocking/pool.hpp"
#include "seaorm_db/connection.hpp"
#include "seaorm_db/error.hpp"
#include "seaorm_db/query/knowledge/documents.hpp"
#include "tracing/tracing.hpp"

namespace pipeline_job::task {

namespace {

using seaorm_db::entities::DocumentStatus;

boost::asio::awaitable<void> mark_document(std::int64_t document_id, DocumentStatus status, std::string message) {
  using seaorm_db::query::knowledge::documents::DocumentsQuery;
  auto update = [document_id, status, message = std::move(message)] {
    (void)DocumentsQuery::update_documents_by_id(seaorm_db::get_db(), document_id, status, message,
                                                 seaorm_db::pg::Json::object());
  };
  co_await blocking::run(update);
}

}  // namespace

boost::asio::awaitable<void> mark_document_failed(std::int64_t document_id, std::string message) {
  co_await mark_document(document_id, DocumentStatus::Failed, std::move(message));
}

boost::asio::awaitable<void> mark_document_retrying(std::int64_t document_id, const std::string& cause) {
  co_await mark_document(document_id, DocumentStatus::Processing, "Trying again: " + cause);
}

boost::asio::awaitable<JobError> handle_unexpected_error(std::int64_t document_id, std::string error_text,
                                                         bool may_pass) {
  TRACE_ERROR("pipeline_job::task", "[MQ unexpected error] {}", seaorm_db::debug_quote(error_text));
  co_return co_await end_document_job(document_id, std::move(error_text), may_pass);
}

boost::asio::awaitable<JobError> end_document_job(std::int64_t document_id, std::string error_text, bool may_pass) {
  if (may_pass) {
    co_await mark_document_retrying(document_id, error_text);
  } else {
    co_await mark_document_failed(document_id, error_text);
  }
  co_return JobError::of(std::move(error_text), may_pass);
}

}  // namespace pipeline_job::task
