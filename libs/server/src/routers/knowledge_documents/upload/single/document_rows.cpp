#include "document_rows.hpp"

#include <algorithm>
#include <chrono>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "blocking/pool.hpp"
#include "conf/config.hpp"
#include "seaorm_db/entities/knowledge_document_history.hpp"
#include "seaorm_db/query/knowledge/documents.hpp"
#include "tracing/tracing.hpp"

namespace server::routers::knowledge_documents::upload::single {
namespace {
constexpr const char* kTarget = "server::routers::knowledge_documents::upload::single";
using Documents = seaorm_db::entities::knowledge_documents::Ops;
using History = seaorm_db::entities::knowledge_document_history::Ops;
}  // namespace

tl::expected<std::int64_t, std::string> insert_document_with_history(const seaorm_db::DatabaseConnection& db,
                                                                     DocumentRow row, const HistoryEntry& history) {
  const auto cfg = conf::config();
  row.splitter_name = cfg->splitter_name;
  row.chunk_size = std::optional<std::int32_t>(static_cast<std::int32_t>(cfg->chunk_size));
  row.chunk_overlap = std::optional<std::int32_t>(static_cast<std::int32_t>(cfg->chunk_overlap));
  auto id = db.transaction<std::int64_t>([&](seaorm_db::Session& s) -> tl::expected<std::int64_t, seaorm_db::DbErr> {
    auto document = Documents::insert(s, row);
    if (!document) return tl::unexpected(document.error());
    TRACE_DEBUG(kTarget, "Creating document history record for ID: {}", document->id);
    seaorm_db::entities::knowledge_document_history::ActiveModel entry;
    entry.document_id = document->id;
    entry.status = history.status;
    entry.status_message = std::optional<std::string>(history.status_message);
    entry.metadata = history.metadata;
    if (auto written = History::insert(s, entry); !written) return tl::unexpected(written.error());
    return document->id;
  });
  if (!id) return tl::unexpected(id.error().debug());
  return *id;
}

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

boost::asio::awaitable<tl::expected<void, std::string>> push_with_retries(const UploadContext& ctx,
                                                                          const pipeline_job::task::ParseDoc& job,
                                                                          int retries) {
  if (!ctx.queue) co_return tl::unexpected(std::string("no job queue"));
  std::chrono::seconds wait(1);
  for (int left = retries;; --left) {
    TRACE_INFO(kTarget, "trigger parse_doc task");
    auto pushed = co_await ctx.queue->parse_doc(job);
    if (pushed) co_return tl::expected<void, std::string>();
    if (left == 0) co_return tl::unexpected(pushed.error().display());
    TRACE_WARN(kTarget, "Failed to send parse task, retrying in {} seconds. Error: {}", wait.count(),
               pushed.error().display());
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, wait);
    co_await timer.async_wait(boost::asio::use_awaitable);
    wait *= 2;
  }
}

boost::asio::awaitable<void> mark_failed(const seaorm_db::DatabaseConnection& db, std::int64_t document_id,
                                         const std::string& reason) {
  const seaorm_db::DatabaseConnection* connection = &db;
  const std::int64_t id = document_id;
  const std::string text = reason;
  auto work = [connection, id, &text] {
    return seaorm_db::query::knowledge::documents::DocumentsQuery::update_documents_by_id(
        *connection, id, seaorm_db::entities::DocumentStatus::Failed, text, seaorm_db::pg::Json::object());
  };
  auto marked = co_await blocking::run(work);
  if (!marked) TRACE_ERROR(kTarget, "Failed to mark document {} failed: {}", document_id, marked.error().display());
}

}  // namespace server::routers::knowledge_documents::upload::single
