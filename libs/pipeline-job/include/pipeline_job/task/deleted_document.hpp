#pragma once
// A job whose document was deleted ends at once, without work and without a retry:
// when it is taken from the queue after the delete, and when the delete stops it while
// it runs.
#include <cstdint>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "pipeline_job/job_error.hpp"

namespace pipeline_job::task {

// The final error of a job whose document is gone.
JobError deleted_document_error(std::int64_t document_id);

// That error when the document row no longer exists; nothing while it exists or when
// the look-up fails (the job's own steps then fail as they would).
boost::asio::awaitable<std::optional<JobError>> deleted_document(std::int64_t document_id);

}  // namespace pipeline_job::task
