#pragma once
// How every road that queues a document's parse records it: the document row with its
// first history row, then the parse job, pushed again while the queue refuses it.
#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>

#include <tl/expected.hpp>

#include "pipeline_job/apalis.hpp"
#include "seaorm_db/entities/knowledge_documents.hpp"
#include "seaorm_db/pool.hpp"

namespace pipeline_job::task {

struct FirstHistory {
  seaorm_db::entities::DocumentStatus status;
  std::string status_message;
  seaorm_db::pg::Json metadata;
};

// Both rows or neither; the new document's id. The row takes the configured splitter
// name, chunk size and overlap. Blocking.
tl::expected<std::int64_t, seaorm_db::DbErr> insert_document_with_history(
    const seaorm_db::DatabaseConnection& db, seaorm_db::entities::knowledge_documents::ActiveModel row,
    const FirstHistory& history);

// Waits `wait` between two attempts of an outside call; false when `stop` came first.
bool pause_between_attempts(std::chrono::seconds wait, std::stop_token stop);

// Pushes the parse job, retrying `retries` times after 1, 2, 4, ... seconds; the last
// queue error when every attempt failed or `stop` came first. Blocking.
tl::expected<void, QueueError> push_parse_with_retries(const ApalisConn& queue, const ParseDoc& job, int retries,
                                                       std::stop_token stop, const char* log_target);

}  // namespace pipeline_job::task
