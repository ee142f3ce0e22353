/*
 * Queues the parse job for a document whose row the upload code has already inserted or found, and
 * turns a failed push into a SendParse error, which that code passes on as a failure worth another
 * attempt.
 */
#include "pipeline_job/task/new_document.hpp"
#include "pipeline_job/task/sync_folder/sync_folder.hpp"
#include "tracing/tracing.hpp"

namespace pipeline_job::task::sync_folder {
namespace {
constexpr const char* kTarget = "pipeline_job::task::sync_folder";
}  // namespace

tl::expected<void, errors::SyncFolderError> trigger_document_parse(const ApalisConn& conn, std::int64_t user_id,
                                                                   std::int64_t team_id, std::int64_t document_id,
                                                                   std::int64_t knowledge_base_id,
                                                                   std::stop_token stop) {
  TRACE_INFO(kTarget, "Queuing parse task for document ID: {}", document_id);
  // The ids go in by position, knowledge base before document, the reverse of this function's
  // parameters; all are 64-bit integers, so a swap would still compile.
  const ParseDoc job{{user_id, team_id, knowledge_base_id, document_id}, DocumentParseType::Create};
  if (push_parse_with_retries(conn, job, 3, stop, kTarget)) return {};
  return tl::unexpected(errors::SyncFolderError{errors::SyncFolderError::Kind::SendParse, {}});
}

}  // namespace pipeline_job::task::sync_folder
