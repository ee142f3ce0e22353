#include "document_rows.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "blocking/pool.hpp"
#include "later_removals.hpp"
#include "seaorm_db/query/knowledge/documents.hpp"
#include "seaorm_db/unique_violation.hpp"
#include "server/disk_full.hpp"
#include "server/fault.hpp"
#include "tracing/tracing.hpp"

namespace server::routers::knowledge_documents::upload::single {

RoadStop insert_refused(const seaorm_db::DbErr& error) {
  const std::string insert_failed = UploadError(UploadError::Kind::InsertDb).display();
  if (response::is_bad_value(error))
    return RoadStop::rejected(http::status::bad_request, insert_failed + ": " + error.display());
  if (error.disk_full())
    return RoadStop::rejected(http::status::insufficient_storage, server::disk_full_text("the database"));
  if (error.away()) return RoadStop::rejected(http::status::service_unavailable, insert_failed + ": " + error.display());
  return RoadStop(insert_failed);
}

namespace {
constexpr const char* kTarget = "server::routers::knowledge_documents::upload::single";
}  // namespace

tl::expected<void, std::string> merge_purposes(const seaorm_db::DatabaseConnection& db, const UploadRequest& request,
                                               const seaorm_db::query::knowledge::documents::DocumentModel& found) {
  const auto& wanted = request.document_purpose;
  const bool covered = std::all_of(found.purposes.begin(), found.purposes.end(), [&wanted](DocumentPurpose p) {
    return std::find(wanted.begin(), wanted.end(), p) != wanted.end();
  });
  if (covered) TRACE_WARN(kTarget, "Duplicate upload detected with same purposes");
  TRACE_INFO(kTarget, "Updating document purposes for ID: {}", found.id);
  auto merged = seaorm_db::query::knowledge::documents::DocumentsQuery::update_purpose(db, wanted, found.id);
  if (!merged) return tl::unexpected(merged.error().display());
  return {};
}

tl::expected<std::optional<seaorm_db::query::knowledge::documents::DocumentModel>, std::string> recorded_first(
    const seaorm_db::DatabaseConnection& db, const UploadRequest& request, const seaorm_db::DbErr& refused,
    const std::string& hash, std::int64_t knowledge_base_id) {
  using seaorm_db::query::knowledge::documents::DocumentModel;
  if (!seaorm_db::is_unique_violation(refused, "uq_hash_md5_kb_id")) return std::optional<DocumentModel>();
  // The refusal comes once the other insert has committed, so its row is there to read.
  auto found = seaorm_db::query::knowledge::documents::DocumentsQuery::select_by_hash_md5(db, hash, knowledge_base_id);
  if (!found) return tl::unexpected(found.error().display());
  if (found->empty()) return std::optional<DocumentModel>();
  TRACE_INFO(kTarget, "Document {} of the same content was recorded by a concurrent upload", found->front().id);
  if (auto merged = merge_purposes(db, request, found->front()); !merged) return tl::unexpected(merged.error());
  return std::optional<DocumentModel>(std::move(found->front()));
}

boost::asio::awaitable<tl::expected<void, std::string>> push_with_retries(const UploadContext& ctx,
                                                                          const pipeline_job::task::ParseDoc& job,
                                                                          int retries) {
  if (!ctx.queue) co_return tl::unexpected(std::string("no job queue"));
  const pipeline_job::ApalisConn* queue = &*ctx.queue;
  const pipeline_job::task::ParseDoc* parse = &job;
  auto push = [queue, parse, retries](std::stop_token stop) {
    return pipeline_job::task::push_parse_with_retries(*queue, *parse, retries, stop, kTarget);
  };
  auto pushed = co_await blocking::run_stoppable(push);
  if (!pushed) {
    TRACE_FAILURE(kTarget, "Failed to queue the parse job of document {}: {}", job.identity.knowledge_document_id,
                  pushed.error().display());
    co_return tl::unexpected(pipeline_job::QueueError::summary());
  }
  co_return tl::expected<void, std::string>();
}

namespace {

constexpr int kRemovalAttempts = 4;

void mark_failed_now(const seaorm_db::DatabaseConnection& db, std::int64_t id, const std::string& reason) {
  auto marked = seaorm_db::query::knowledge::documents::DocumentsQuery::update_documents_by_id(
      db, id, seaorm_db::entities::DocumentStatus::Failed, reason, seaorm_db::pg::Json::object());
  if (!marked) TRACE_FAILURE(kTarget, "Failed to mark document {} failed: {}", id, marked.error().display());
}

enum class Removal { Done, Away, Refused };

// A database that refuses for a cause that may pass (it is restarting) is asked again
// after 1, 2 and 4 seconds, as the push was.
Removal remove_refused_row(const seaorm_db::DatabaseConnection& db, std::int64_t id, std::stop_token stop) {
  std::chrono::seconds wait(1);
  for (int attempt = 1;; ++attempt, wait *= 2) {
    auto removed = remove_row(db, id);
    if (removed) return Removal::Done;
    const bool may_pass = removed.error().may_pass();
    if (!may_pass || attempt == kRemovalAttempts || !pipeline_job::task::pause_between_attempts(wait, stop)) {
      TRACE_WARN(kTarget, "Failed to remove document {} of a refused upload: {}", id, removed.error().display());
      return may_pass && !stop.stop_requested() ? Removal::Away : Removal::Refused;
    }
  }
}

}  // namespace

boost::asio::awaitable<void> settle_refused(const seaorm_db::DatabaseConnection& db, std::int64_t document_id,
                                            bool made_here, pipeline_job::task::orphan_documents::Recording* recording,
                                            const std::string& reason) {
  const seaorm_db::DatabaseConnection* connection = &db;
  const std::int64_t id = document_id;
  const std::string text = reason;
  // True when the row is left for the later removal.
  auto work = [connection, id, made_here, recording, &text](std::stop_token stop) {
    Removal removal = Removal::Refused;
    if (made_here && (!recording || recording->withdraw())) removal = remove_refused_row(*connection, id, stop);
    if (removal == Removal::Done) return false;
    // Remembered before the failed mark: a program stopped between the two leaves no
    // failed row that nothing removes.
    const bool left = removal == Removal::Away && !recording;
    if (left) remember(id);
    mark_failed_now(*connection, id, text);
    return left;
  };
  const bool left = co_await blocking::run_stoppable(work);
  if (!left) co_return;
  TRACE_WARN(kTarget, "Document {} of a refused upload is removed once the database takes it", id);
  remove_later(co_await boost::asio::this_coro::executor, db);
}

boost::asio::awaitable<void> mark_failed(const seaorm_db::DatabaseConnection& db, std::int64_t document_id,
                                         const std::string& reason) {
  const seaorm_db::DatabaseConnection* connection = &db;
  const std::int64_t id = document_id;
  const std::string text = reason;
  auto work = [connection, id, &text] { mark_failed_now(*connection, id, text); };
  co_await blocking::run(work);
}

}  // namespace server::routers::knowledge_documents::upload::single
