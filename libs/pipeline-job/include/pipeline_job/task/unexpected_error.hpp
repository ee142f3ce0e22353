#pragma once
// The way out of a job for a failure it cannot recover from: one ERROR line, the
// document marked "failed" with the error's text (awaited, so a later retry's own
// status writes come after it), and the attempt's error: one the worker runs again when
// the failure may pass (`may_pass`), else one that ends the job.
#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "pipeline_job/job_error.hpp"

namespace pipeline_job::task {

boost::asio::awaitable<JobError> handle_unexpected_error(std::int64_t document_id, std::string error_text,
                                                         bool may_pass);

// Sets the document "failed" with `message` and an empty metadata object, adding a
// history row; a database failure is logged by the query layer and goes no further.
boost::asio::awaitable<void> mark_document_failed(std::int64_t document_id, std::string message);

}  // namespace pipeline_job::task
