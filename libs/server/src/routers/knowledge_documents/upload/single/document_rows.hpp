#pragma once
// The rows and jobs every upload road writes: a document with its first history row in
// one transaction (shared with the folder sync), the job pushes, and the failed mark of a
// document whose job could not be queued.
#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "pipeline_job/apalis.hpp"
#include "pipeline_job/task/new_document.hpp"
#include "pipeline_job/task/orphan_documents.hpp"
#include "seaorm_db/entities/knowledge_documents.hpp"
#include "seaorm_db/pool.hpp"
#include "single.hpp"

namespace server::routers::knowledge_documents::upload::single {

using DocumentRow = seaorm_db::entities::knowledge_documents::ActiveModel;

using pipeline_job::task::insert_document_with_history;

// Why a document's first rows were not written, as the caller is told: a value the
// database refuses (a title longer than its column) is the caller's to mend (400), a full
// disk is said as such (507), anything else is the fixed insert failure (500).
RoadStop insert_refused(const seaorm_db::DbErr& error);

// A repeated upload of a stored document: its purposes become the union with the
// request's (a warning when the request adds nothing). Blocking.
tl::expected<void, std::string> merge_purposes(const seaorm_db::DatabaseConnection& db, const UploadRequest& request,
                                               const seaorm_db::query::knowledge::documents::DocumentModel& found);

// The document that a concurrent upload of the same content recorded first, when
// `refused` is the refusal of this upload's insert for that reason (none for any other
// failure), with its purposes merged as for a repeated upload. Blocking.
tl::expected<std::optional<seaorm_db::query::knowledge::documents::DocumentModel>, std::string> recorded_first(
    const seaorm_db::DatabaseConnection& db, const UploadRequest& request, const seaorm_db::DbErr& refused,
    const std::string& hash, std::int64_t knowledge_base_id);

// Pushes the parse job, retrying `retries` times after 1, 2, 4, ... seconds; the last
// queue error when every attempt failed.
boost::asio::awaitable<tl::expected<void, std::string>> push_with_retries(const UploadContext& ctx,
                                                                          const pipeline_job::task::ParseDoc& job,
                                                                          int retries);

// A document whose processing failed is marked failed with the reason, so that a later
// upload of its content processes it again.
boost::asio::awaitable<void> mark_failed(const seaorm_db::DatabaseConnection& db, std::int64_t document_id,
                                         const std::string& reason);

// A document whose job could not be queued is never left pending with nothing to process
// it. A row this upload made goes, with its history and files, as if the upload never came,
// unless another caller was answered with it meanwhile (`recording`: the upload's record of
// its content, none for a text without a digest); that one, and a document that was there
// before, is marked failed with the reason, and the next upload of its content takes it.
// A row without a digest, which no later upload can take, that the database did not let
// go (it was away past the attempts) is removed once it does, by this run or the next
// (server/refused_uploads.hpp).
boost::asio::awaitable<void> settle_refused(const seaorm_db::DatabaseConnection& db, std::int64_t document_id,
                                            bool made_here, pipeline_job::task::orphan_documents::Recording* recording,
                                            const std::string& reason);

}  // namespace server::routers::knowledge_documents::upload::single
