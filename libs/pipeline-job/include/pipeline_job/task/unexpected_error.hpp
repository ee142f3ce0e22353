#pragma once
// The way out of a job for a failure it cannot recover from: one ERROR line and the
// attempt's error. A failure that cannot change on another run (`may_pass` false) marks
// the document "failed" with the error's text (awaited, so a later retry's own status
// writes come after it) and ends the job. One that may pass leaves the document
// "processing", its message naming the cause, for the run again the worker makes; the
// worker marks it failed if none succeeds. A status that cannot be written for a cause
// that may pass (the database away) makes the failure one that may pass: the job runs
// again rather than leave its document with the status of a run that is over.
#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "pipeline_job/job_error.hpp"
#include "seaorm_db/query/common.hpp"

namespace pipeline_job::task {

// A document status write: made again for a short while when the session it went out on
// was ended, then its error.
using StatusWrite = seaorm_db::query::Result<void>;

boost::asio::awaitable<JobError> handle_unexpected_error(std::int64_t document_id, std::string error_text,
                                                         bool may_pass);

// The same way out without the ERROR line, for a failure already logged where its
// context was at hand (the document, its file and the cause).
boost::asio::awaitable<JobError> end_document_job(std::int64_t document_id, std::string error_text, bool may_pass);

// Sets the document "failed" with `message` and an empty metadata object, adding a
// history row; a database failure is logged by the query layer and returned.
boost::asio::awaitable<StatusWrite> mark_document_failed(std::int64_t document_id, std::string message);

// Sets the document "processing" with "Trying again: <cause>" as its message, adding a
// history row; a database failure is logged by the query layer and returned.
boost::asio::awaitable<StatusWrite> mark_document_retrying(std::int64_t document_id, const std::string& cause);

}  // namespace pipeline_job::task
