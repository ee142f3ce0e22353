#include "pipeline_job/task/unexpected_error.hpp"

#include "blocking/pool.hpp"
#include "seaorm_db/connection.hpp"
#include "seaorm_db/error.hpp"
#include "seaorm_db/query/knowledge/documents.hpp"
#include "tracing/tracing.hpp"

namespace pipeline_job::task {

boost::asio::awaitable<void> mark_document_failed(std::int64_t document_id, std::string message) {
  using seaorm_db::query::knowledge::documents::DocumentsQuery;
  auto update = [document_id, message = std::move(message)] {
    (void)DocumentsQuery::update_documents_by_id(seaorm_db::get_db(), document_id,
                                                 seaorm_db::entities::DocumentStatus::Failed, message,
                                                 seaorm_db::pg::Json::object());
  };
  co_await blocking::run(update);
}

boost::asio::awaitable<JobError> handle_unexpected_error(std::int64_t document_id, std::string error_text,
                                                         bool may_pass) {
  TRACE_ERROR("pipeline_job::task", "[MQ unexpected error] {}", seaorm_db::debug_quote(error_text));
  co_await mark_document_failed(document_id, error_text);
  co_return JobError::of(std::move(error_text), may_pass);
}

}  // namespace pipeline_job::task
