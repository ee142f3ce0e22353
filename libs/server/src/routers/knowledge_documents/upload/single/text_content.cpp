/*
 * Takes a web page or a pasted text from the request to a finished document. handle_json passes
 * queued requests on at once; otherwise it obtains the text, fetching it for a page, and hands it
 * with its metadata to handle_text_content. There vector-only requests branch off, and for the
 * others a copy is looked up by MD5 hash within the knowledge base before a new row is recorded. A
 * new row and a copy worth processing again both end in index_document, which chunks the text and
 * closes the document as completed or failed. Blocking work runs on the pool through lambdas that
 * borrow the coroutine's locals, so each is awaited before those locals go.
 */
#include "text_content.hpp"
#include "server/fault.hpp"

#include "blocking/pool.hpp"
#include "conf/config.hpp"
#include "document_rows.hpp"
#include "missing_points.hpp"
#include "pipeline_job/task/chunk/points.hpp"
#include "pipeline_job/task/chunk/text.hpp"
#include "pipeline_job/task/chunk/text_provider.hpp"
#include "pipeline_job/task/chunk_text_err.hpp"
#include "tracing/tracing.hpp"
#include "utils/str.hpp"

namespace server::routers::knowledge_documents::upload::single {
namespace {

// The same log target as in text_chunks.cpp.
constexpr const char* kTarget = "server::routers::knowledge_documents::upload::single";
using seaorm_db::entities::DocumentSource;
using seaorm_db::entities::DocumentStatus;
using seaorm_db::query::knowledge::documents::DocumentModel;
using seaorm_db::query::knowledge::documents::DocumentsQuery;
namespace chunk = pipeline_job::task::chunk;

// The web page's text or the pasted text.
boost::asio::awaitable<tl::expected<std::string, std::string>> text_of(const UploadType& type) {
  // Only Url and Text may come here: a pasted text is returned as it is, and anything else is read
  // as a UrlUpload, so a FileUpload would make std::get throw.
  if (const auto* text = std::get_if<TextUpload>(&type)) co_return text->content;
  const pipeline_job::task::TextUpload page = chunk::text::UrlSource{std::nullopt, std::get<UrlUpload>(type).url, {}};
  auto fetched = co_await chunk::TextProvider::content(page);
  if (!fetched) {
    // The fetch error is wrapped so that the log and the caller get the same wording, naming the
    // fetch as the step that failed.
    const chunk::text::ChunkTextErr error{chunk::text::ChunkTextErr::Kind::FetchUrlFailed, fetched.error()};
    TRACE_FAILURE(kTarget, "{}", error.display());
    co_return tl::unexpected(error.display());
  }
  co_return std::move(*fetched);
}

// The stored document of this text in the knowledge base, if any. Blocking.
tl::expected<std::optional<DocumentModel>, std::string> stored_copy(const seaorm_db::DatabaseConnection& db,
                                                                    const std::string& hash,
                                                                    std::int64_t knowledge_base_id) {
  auto found = DocumentsQuery::select_by_hash_md5(db, hash, knowledge_base_id);
  if (!found) return tl::unexpected(found.error().display());
  // No match is a normal answer, an empty optional inside a good result; the error side is kept
  // for a failed query. If several documents match, the first one returned stands for them.
  if (found->empty()) return std::optional<DocumentModel>();
  return std::optional<DocumentModel>(found->front());
}

// Builds the row for a new document without touching the database; the insert and its history
// entry follow in the caller.
DocumentRow text_row(const UploadRequest& request, std::int64_t user_id, std::int64_t knowledge_base_id,
                     const std::string& content, const std::string& title, const std::string& hash,
                     const std::optional<std::string>& description) {
  DocumentRow row;
  row.knowledge_base_id = knowledge_base_id;
  row.title = title;
  row.content = std::optional<std::string>(content);
  // An absent key arrives as "" and an explicit null as no value, and both are stored as the empty
  // string here.
  row.source_path = std::optional<std::string>(request.source_path.value_or(""));
  row.source_type =
      std::holds_alternative<UrlUpload>(request.upload_type) ? DocumentSource::WebScrape : DocumentSource::ApiInput;
  row.doc_type = seaorm_db::entities::DocumentType::Text;
  row.purposes = request.document_purpose;
  // The description key is present even without a description, then holding JSON null. A web page
  // is also recorded as text/plain, because content is the text taken from it.
  row.metadata = seaorm_db::pg::Json{{"description", description ? nlohmann::json(*description) : nlohmann::json()},
                                     {"content_type", "text/plain"}};
  // Capped at INT32_MAX before narrowing, so a huge text cannot produce a negative count. The
  // count comes from calculate_length, while file_size below is the number of bytes.
  row.token_count = static_cast<std::int32_t>(std::min<std::size_t>(utils::str::calculate_length(content), INT32_MAX));
  row.file_size = std::optional<std::int64_t>(static_cast<std::int64_t>(content.size()));
  row.hash_md5 = std::optional<std::string>(hash);
  row.tags = std::optional<std::vector<std::string>>(request.tags);
  row.created_by_user_id = user_id;
  row.tmp_path = std::optional<std::string>();
  return row;
}

// Chunks, points and rows, then "completed"; on failure the document is marked failed so a
// later upload of the same text processes it again.
boost::asio::awaitable<RoadResult> index_document(const UploadRequest& request, const UploadContext& ctx,
                                                  std::int64_t knowledge_base_id, std::int64_t team_id,
                                                  const std::string& content, const std::string& title,
                                                  const std::string& section_name, std::int64_t id) {
  auto processed = co_await process_text_chunks(request, ctx.db, content, title, section_name, ctx.user.user_id,
                                                knowledge_base_id, team_id, id);
  // Both steps that can fail, the chunk processing and the status update, put their text here, so
  // one block below logs it, marks the document and answers. An empty string means that nothing
  // failed.
  std::string failure;
  if (!processed) {
    failure = processed.error();
  } else {
    // The status is set to completed only after points and rows are written, so a reader who sees
    // it can expect the chunks to be there.
    const auto db = ctx.db;
    auto complete = [&db, id] {
      return DocumentsQuery::update_documents_by_id(db, id, DocumentStatus::Completed, std::nullopt,
                                                    seaorm_db::pg::Json::object());
    };
    if (auto done = co_await blocking::run(complete); !done) failure = done.error().display();
  }
  if (!failure.empty()) {
    TRACE_FAILURE(kTarget, "Text document {} failed: {}", id, failure);
    // The mark is awaited before the answer goes out. handle_text_content looks for this status to
    // decide that a repeated text must be processed again instead of being answered with the old
    // id.
    co_await mark_failed(ctx.db, id, failure);
    co_return tl::unexpected(failure);
  }
  TRACE_INFO(kTarget, "Text content processing completed successfully with document ID: {}", id);
  // The bare id converts to a StoredDocument without details, which leaves reading them to the
  // dispatcher.
  co_return id;
}

}  // namespace

TextMetadata extract_metadata(const UploadType& type) {
  // A page gets a present but empty section name. Url and Text are the only kinds handled:
  // std::get below throws for a FileUpload.
  if (const auto* url = std::get_if<UrlUpload>(&type)) return {url->title, url->description, std::string()};
  const auto& text = std::get<TextUpload>(type);
  return {text.title, text.description, text.section_name};
}

boost::asio::awaitable<RoadResult> handle_json(const UploadRequest& request, const UploadContext& ctx,
                                               std::int64_t knowledge_base_id, std::int64_t team_id) {
  TRACE_INFO(kTarget, "Processing JSON upload for user {}, async: {}", ctx.user.user_id,
             request.is_async ? (*request.is_async ? "Some(true)" : "Some(false)") : "None");
  // Tested before the text is obtained, so a queued upload does not hold the request while a page
  // is fetched.
  if (is_queued_text(request))
    co_return co_await create_async_document_and_queue_job(request, ctx, knowledge_base_id, team_id);
  auto content = co_await text_of(request.upload_type);
  if (!content) co_return tl::unexpected(content.error());
  // The metadata and the content stay in this coroutine's frame, and the next call takes both by
  // reference; it is awaited here, so they live long enough.
  const TextMetadata metadata = extract_metadata(request.upload_type);
  co_return co_await handle_text_content(request, ctx, knowledge_base_id, team_id, *content, metadata);
}

// Gives one document per text and knowledge base: the same text sent twice yields the same id, and
// the second call does the chunking again only when the first result is unusable.
boost::asio::awaitable<RoadResult> handle_text_content(const UploadRequest& request, const UploadContext& ctx,
                                                       std::int64_t knowledge_base_id, std::int64_t team_id,
                                                       const std::string& content, const TextMetadata& metadata) {
  const std::int64_t user_id = ctx.user.user_id;
  TRACE_INFO(kTarget, "Starting text content processing for user {}", user_id);
  const std::string title = chunk::text::title_for(metadata.title, content);
  const std::string section_name = metadata.section_name.value_or("");
  // Checked before the hash and the look-up, so vector-only texts are never compared with stored
  // documents: sending one twice writes two sets of points.
  if (request.vector_only.value_or(false)) {
    TRACE_INFO(kTarget, "Vector-only mode enabled, skipping PostgreSQL operations");
    co_return co_await handle_vector_only_content(request, content, title, section_name, user_id, knowledge_base_id,
                                                  team_id);
  }
  // The hash covers the content alone. Two uploads with the same text but different titles
  // therefore count as the same document, while one changed byte makes a new one.
  const std::string hash = utils::str::md5sum(content);
  TRACE_DEBUG(kTarget, "Content MD5 hash: {}", hash);
  const auto db = ctx.db;
  auto look_up = [&db, &hash, knowledge_base_id] { return stored_copy(db, hash, knowledge_base_id); };
  auto existing = co_await blocking::run(look_up);
  if (!existing) co_return tl::unexpected(existing.error());
  if (*existing) {
    const DocumentModel found = **existing;
    TRACE_INFO(kTarget, "Found existing document with hash: {}", hash);
    auto merge = [&db, &request, &found] { return merge_purposes(db, request, found); };
    // Purposes are merged before deciding about a second run, so a repeated text that needs no
    // work still has its new purposes recorded.
    if (auto merged = co_await blocking::run(merge); !merged) co_return tl::unexpected(merged.error());
    // A failed one is processed again, and so is a completed one whose points are gone.
    auto gone = [&db, &found] { return points_gone(db, found); };
    bool again = found.status == DocumentStatus::Failed;
    // The vector store is asked only when the status has not settled the matter; a failed document
    // goes straight to processing.
    if (!again) again = co_await blocking::run(gone);
    if (!again) co_return found.id;
    TRACE_INFO(kTarget, "Document {} {}; processing it again", found.id,
               found.status == DocumentStatus::Failed ? "failed before" : "has no points in the vector store");
    // The existing id is used again, so no second row is inserted, and process_text_chunks
    // replaces the old chunk rows and drops the old points of that id.
    co_return co_await index_document(request, ctx, knowledge_base_id, team_id, content, title, section_name, found.id);
  }

  TRACE_INFO(kTarget, "Creating database record for text document");
  const DocumentRow row = text_row(request, user_id, knowledge_base_id, content, title, hash, metadata.description);
  auto insert = [&db, &row] {
    // The row is committed as Processing before any chunk work, because points and chunk rows need
    // the document's id. If the work then fails, index_document changes the status on this row.
    return insert_document_with_history(
        db, row, {DocumentStatus::Processing, "Processing text content", seaorm_db::pg::Json::object()});
  };
  auto id = co_await blocking::run(insert);
  if (!id) {
    // A concurrent upload of the same text recorded it first: answered as a repeated text.
    auto first_of = [&db, &request, &id, &hash, knowledge_base_id] {
      return recorded_first(db, request, id.error(), hash, knowledge_base_id);
    };
    // Two uploads A and B of one text can both find no copy above. A inserts first, B's insert is
    // refused, and this look-up gives B the document of A, so B answers with A's id and does not
    // chunk the text. An empty result means the insert failed for another reason, which is
    // reported below.
    auto first = co_await blocking::run(first_of);
    if (!first) co_return tl::unexpected(first.error());
    if (*first) co_return (*first)->id;
    TRACE_FAILURE(kTarget, "Error occurred at {}:{} - {}", __FILE__, __LINE__, id.error().display());
    co_return tl::unexpected(insert_refused(id.error()));
  }
  // The document and its history row are written in one transaction.
  TRACE_DEBUG(kTarget, "Creating document history record for ID: {}", *id);
  TRACE_INFO(kTarget, "Successfully created document record with ID: {}", *id);
  co_return co_await index_document(request, ctx, knowledge_base_id, team_id, content, title, section_name, *id);
}

// Writes points and nothing else: no row, no history and no chunk records. The returned id stands
// only in the points' owner data, and being negative it is kept apart from the ids of stored
// documents.
boost::asio::awaitable<RoadResult> handle_vector_only_content(const UploadRequest& request, const std::string& content,
                                                              const std::string& title, const std::string& section_name,
                                                              std::int64_t user_id, std::int64_t knowledge_base_id,
                                                              std::int64_t team_id) {
  TRACE_INFO(kTarget, "Processing vector-only content for user {} in team {}", user_id, team_id);
  auto split = [&request, &content] { return split_request_text(request, content); };
  auto chunks = co_await blocking::run(split);
  if (!chunks) co_return tl::unexpected(chunks.error());
  TRACE_INFO(kTarget, "Processing {} chunks for vector-only mode", chunks->size());
  // Unlike process_text_chunks, there is no early end for a text without chunks: the collection is
  // ensured and an id is returned in that case too.
  auto collection = co_await chunk::ensure_collection(team_id);
  if (!collection) co_return tl::unexpected(collection.error().text);
  TRACE_INFO(kTarget, "Created vector collection: {}", *collection);
  // Each upload gets its own id: its points never mix with another upload's.
  const std::int64_t virtual_id = -utils::str::IdGenerator::generate_id();
  auto ids = co_await create_text_vectors(request, title, section_name, *chunks, *collection, user_id,
                                          knowledge_base_id, team_id, virtual_id);
  if (!ids) co_return tl::unexpected(ids.error());
  TRACE_INFO(kTarget, "Successfully created {} vectors in Qdrant (vector-only mode)", ids->size());
  co_return virtual_id;
}

}  // namespace server::routers::knowledge_documents::upload::single
