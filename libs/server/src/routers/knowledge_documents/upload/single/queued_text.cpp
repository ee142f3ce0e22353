#include "../access.hpp"
#include "blocking/pool.hpp"
#include "document_rows.hpp"
#include "pipeline_job/task/orphan_documents.hpp"
#include "process_again.hpp"
#include "server/fault.hpp"
#include "single.hpp"
#include "tracing/tracing.hpp"
#include "utils/mask_secrets.hpp"
#include "utils/str.hpp"

namespace server::routers::knowledge_documents::upload::single {
namespace {

constexpr const char* kTarget = "server::routers::knowledge_documents::upload::single";
using seaorm_db::entities::DocumentSource;
using seaorm_db::entities::DocumentStatus;
using seaorm_db::query::knowledge::documents::DocumentsQuery;

// The job's text source: the same fields, copied.
pipeline_job::task::TextUpload text_upload_of(const UploadType& type) {
  if (const auto* u = std::get_if<UrlUpload>(&type)) {
    TRACE_INFO(kTarget, "Creating URL text provider for: {}", utils::mask_secrets(u->url));
    return pipeline_job::task::chunk::text::UrlSource{u->title, u->url, u->description};
  }
  TRACE_INFO(kTarget, "Creating text content provider");
  const auto& t = std::get<TextUpload>(type);
  return pipeline_job::task::chunk::text::TextSource{t.title, t.content, t.description, t.section_name};
}

// A pasted text's digest, by which a repeated paste finds its document; none for a page,
// whose text is known once the job has fetched it, and for a vector-only text.
std::optional<std::string> text_hash(const UploadRequest& request) {
  const auto* text = std::get_if<TextUpload>(&request.upload_type);
  if (!text || request.vector_only.value_or(false)) return std::nullopt;
  return utils::str::md5sum(text->content);
}

using pipeline_job::task::orphan_documents::Queueing;
using pipeline_job::task::orphan_documents::Recording;
constexpr int kFindRounds = 3;

// The document the job is to fill, and whether a job is to be queued for it (its content
// being recorded meanwhile).
struct Pending {
  std::int64_t id = 0;
  bool queue = true;
  std::shared_ptr<Recording> recording = nullptr;
  bool made_here = false;  // this upload wrote its row
  std::shared_ptr<Queueing> queueing = nullptr;  // a row without a digest, until its push has ended
};

// A repeated text's document with its purposes merged: queued again when it failed, was
// left without a job or lost its points, else answered as it stands. None when the text
// is new.
tl::expected<std::optional<Pending>, RoadStop> stored_text(const UploadRequest& request, const UploadContext& ctx,
                                                           std::int64_t knowledge_base_id, const std::string& hash) {
  auto existing = DocumentsQuery::select_by_hash_md5(ctx.db, hash, knowledge_base_id);
  if (!existing) return tl::unexpected(existing.error().display());
  if (existing->empty()) return std::optional<Pending>();
  const auto& found = existing->front();
  TRACE_INFO(kTarget, "Found existing document with hash: {}", hash);
  if (auto merged = merge_purposes(ctx.db, request, found); !merged) return tl::unexpected(merged.error());
  auto again = process_again(ctx, found, hash);
  if (!again) return tl::unexpected(again.error());
  using Kind = pipeline_job::task::orphan_documents::Verdict::Kind;
  if (again->verdict.kind == Kind::Refused) return tl::unexpected(pipeline_job::QueueError::summary());
  if (again->verdict.kind == Kind::Stands) return Pending{found.id, false};
  TRACE_INFO(kTarget, "Document {} {}; queuing it again", found.id, again->reason);
  auto pending =
      DocumentsQuery::update_documents_by_id(ctx.db, found.id, DocumentStatus::Pending, "", seaorm_db::pg::Json::object());
  if (!pending) return tl::unexpected(pending.error().display());
  return Pending{found.id, true, std::move(again->verdict.recording)};
}

// A new text's row holds its digest from the start, so that a concurrent paste of the same
// text meets this row instead of making a second one.
tl::expected<Pending, RoadStop> create_pending_document(const UploadRequest& request, const UploadContext& ctx,
                                                           std::int64_t knowledge_base_id,
                                                           const std::optional<std::string>& hash) {
  TRACE_INFO(kTarget, "Creating initial document record for async processing");
  DocumentRow row;
  row.knowledge_base_id = knowledge_base_id;
  row.title = std::string("Processing...");
  row.content = std::optional<std::string>();
  row.source_path = std::optional<std::string>(request.source_path.value_or(""));
  row.source_type =
      std::holds_alternative<UrlUpload>(request.upload_type) ? DocumentSource::WebScrape : DocumentSource::ApiInput;
  row.doc_type = seaorm_db::entities::DocumentType::Text;
  row.purposes = request.document_purpose;
  row.status = DocumentStatus::Pending;
  row.metadata = seaorm_db::pg::Json::object();
  row.token_count = 0;
  row.file_size = std::optional<std::int64_t>();
  row.hash_md5 = hash;
  row.tags = std::optional<std::vector<std::string>>(request.tags);
  row.created_by_user_id = ctx.user.user_id;
  row.tmp_path = std::optional<std::string>();
  auto recording = hash ? std::make_shared<Recording>(knowledge_base_id, *hash) : nullptr;
  auto id = insert_document_with_history(
      ctx.db, row, {DocumentStatus::Processing, "Queued for text processing", seaorm_db::pg::Json::object()});
  if (!id && hash) {
    auto first = recorded_first(ctx.db, request, id.error(), *hash, knowledge_base_id);
    if (!first) return tl::unexpected(first.error());
    if (*first && !pipeline_job::task::orphan_documents::join(knowledge_base_id, *hash))
      return tl::unexpected(pipeline_job::QueueError::summary());
    if (*first) return Pending{(*first)->id, false};
  }
  if (!id) {
    TRACE_FAILURE(kTarget, "Error occurred at {}:{} - {}", __FILE__, __LINE__, id.error().display());
    return tl::unexpected(insert_refused(id.error()));
  }
  TRACE_DEBUG(kTarget, "Created pending document with ID: {}", *id);
  TRACE_DEBUG(kTarget, "Created document history for ID: {}", *id);
  return Pending{*id, true, std::move(recording), true, hash ? nullptr : std::make_shared<Queueing>(*id)};
}

// The document of a queued text: a repeated text's (see `stored_text`), else a new row.
tl::expected<Pending, RoadStop> pending_document(const UploadRequest& request, const UploadContext& ctx,
                                                    std::int64_t knowledge_base_id) {
  const auto hash = text_hash(request);
  if (hash) {
    auto stored = stored_text(request, ctx, knowledge_base_id, *hash);
    if (!stored) return tl::unexpected(stored.error());
    if (*stored) return **stored;
  }
  return create_pending_document(request, ctx, knowledge_base_id, hash);
}

}  // namespace

bool is_queued_text(const UploadRequest& request) {
  return !std::holds_alternative<FileUpload>(request.upload_type) && request.is_async.value_or(false);
}

boost::asio::awaitable<RoadResult> create_async_document_and_queue_job(const UploadRequest& request,
                                                                       const UploadContext& ctx,
                                                                       std::int64_t knowledge_base_id,
                                                                       std::int64_t team_id) {
  pipeline_job::task::TextChunk job;
  job.kb_id = knowledge_base_id;
  job.team_id = team_id;
  job.user_id = ctx.user.user_id;
  job.text = text_upload_of(request.upload_type);
  job.chunk_splitter = request.chunk_splitter.value_or(chunk_splitter::ChunkSplitterType::TokenChunker);
  job.vector_only = request.vector_only.value_or(false);
  // The access check, the row, the push and the read of the answer's details in one step
  // off the coroutine.
  struct Queued {
    RoadResult id;
    std::string failure;  // the push's, when the row was written but the job not queued
    std::shared_ptr<Recording> recording = nullptr;  // until the failure is recorded
    bool made_here = false;
  };
  const UploadRequest* req = &request;
  const UploadContext* context = &ctx;
  auto work = [req, context, &job]() -> Queued {
    auto allowed = upload::may_add(context->db, context->user, job.kb_id, job.team_id);
    if (!allowed) return {tl::unexpected(allowed.error()), {}};
    if (!*allowed) return {tl::unexpected(RoadStop::refused()), {}};
    auto pending = pending_document(*req, *context, job.kb_id);
    // A repeated text's document deleted since it was found is recorded anew.
    std::optional<DocumentDetails> found;
    for (int round = 1; pending && !pending->queue && round <= kFindRounds; ++round) {
      auto details = DocumentsQuery::select_details_by_ids(context->db, {pending->id});
      if (!details || !details->empty()) {
        if (details) found = std::move(details->front());
        break;
      }
      TRACE_INFO(kTarget, "Document {} of this text was deleted meanwhile; recording the text anew", pending->id);
      pending = pending_document(*req, *context, job.kb_id);
    }
    if (!pending) return {tl::unexpected(pending.error()), {}};
    const std::int64_t id = pending->id;
    job.doc_id = id;
    StoredDocument stored(id);
    if (found) {
      stored.details = std::move(found);
      return {stored, {}};
    }
    if (pending->queue) {
      TRACE_INFO(kTarget, "Pushing text chunk job to queue for document ID: {}", id);
      if (!context->queue) return {stored, "no job queue", pending->recording, pending->made_here};
      if (auto pushed = context->queue->push_blocking(job); !pushed) {
        TRACE_FAILURE(kTarget, "Failed to queue the text chunk job of document {}: {}", id, pushed.error().display());
        return {stored, pipeline_job::QueueError::summary(), pending->recording, pending->made_here};
      }
      TRACE_INFO(kTarget, "Text processing job queued successfully with document ID: {}", id);
    }
    // A failed read is left to the dispatcher, which reads the row once more.
    auto details = DocumentsQuery::select_details_by_ids(context->db, {id});
    if (details && details->size() == 1) stored.details = std::move(details->front());
    return {stored, {}};
  };
  auto queued = co_await blocking::run(work);
  if (!queued.id) co_return tl::unexpected(queued.id.error());
  if (!queued.failure.empty()) {
    co_await settle_refused(ctx.db, queued.id->id, queued.made_here, queued.recording.get(), queued.failure);
    co_return tl::unexpected(queued.failure);
  }
  co_return std::move(*queued.id);
}

}  // namespace server::routers::knowledge_documents::upload::single
