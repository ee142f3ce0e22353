/*
 * Carries one upload from its parsed parameters to the answer. A long-document upload first gets a
 * knowledge base of its own; access is then checked, except for a queued text, and the content
 * goes down either the file road or the JSON road. Both roads end in a RoadResult: its error
 * becomes a status, and its id leads to the record answered. That record is built from the request
 * for a vector-only text, taken from the road when it has read the details already, and read from
 * the database otherwise.
 */
#include "../access.hpp"
#include "blocking/pool.hpp"
#include "conf/config.hpp"
#include "conf/value_parsers.hpp"
#include "seaorm_db/log_err.hpp"
#include "server/fault.hpp"
#include "server/routers/knowledge_base/new.hpp"
#include "single.hpp"
#include "text_content.hpp"
#include "tracing/tracing.hpp"
#include "utils/debug_text.hpp"

namespace server::routers::knowledge_documents::upload::single {
namespace {

constexpr const char* kTarget = "server::routers::knowledge_documents::upload::single";
using seaorm_db::query::knowledge::documents::DocumentsQuery;
using Outcome = response::HandlerResult<nlohmann::ordered_json>;

RespError failure(http::status status, std::string text) { return RespError(status, std::move(text)); }

RespError internal(std::string text) { return failure(http::status::internal_server_error, std::move(text)); }

// The one line of a file's upload that ended without a document: the file's name, its
// knowledge base and the cause, at the level of its kind (a file refused for what it is
// or a caller's mistake is a warning, a failure of the server an error). The answer then
// carries the mark that it is logged.
RespError logged_file_failure(const std::string& name, std::int64_t knowledge_base_id, const RoadStop& stop) {
  // A stop without a status counts as 500 before answered_status settles the code. The log level
  // and the word in the line both follow the settled code: a 400 is logged as refused, a 503 as
  // failed.
  const http::status status = answered_status(stop.status.value_or(http::status::internal_server_error), stop.text);
  const bool refused = static_cast<unsigned>(status) < 500;
  // The cause goes into the log line only; the answer below carries stop.text alone.
  const std::string cause = stop.cause.empty() ? std::string() : " (" + stop.cause + ")";
  TRACE_EVENT(server::failure_level(static_cast<unsigned>(status)), kTarget, "Upload of {} to knowledge base {} {}: {}{}",
              utils::debug_text::quote(name), knowledge_base_id, refused ? "refused" : "failed", stop.text, cause);
  return failure(status, stop.text).logged();
}

// The record answered for a vector-only text, which has no row to read back.
DocumentDetails vector_only_record(const UploadRequest& request, std::int64_t id, const AuthenticatedUser& user,
                                   const conf::Config& cfg) {
  // The first 19 characters of an RFC 3339 time run from the year to the seconds, so the cut drops
  // any fraction and the offset. The Z can stand in for the offset because the time is taken in
  // UTC.
  const auto now = [] { return seaorm_db::now().utc().to_rfc3339().substr(0, 19) + "Z"; };
  DocumentDetails d;
  d.id = std::to_string(id);
  d.knowledge_base_id = request.knowledge_base_id.value_or("");
  d.title = "Vector-only document";
  d.source_path = request.source_path;
  d.source_type = std::holds_alternative<UrlUpload>(request.upload_type)
                      ? seaorm_db::entities::DocumentSource::WebScrape
                      : seaorm_db::entities::DocumentSource::ApiInput;
  d.doc_type = seaorm_db::entities::DocumentType::Text;
  d.purposes = request.document_purpose;
  // A request that names no splitter is shown with TokenChunker, the same default a queued text's
  // job is given.
  d.splitter_name = std::string(
      chunk_splitter::to_string(request.chunk_splitter.value_or(chunk_splitter::ChunkSplitterType::TokenChunker)));
  d.token_count = 0;
  d.chunk_size = static_cast<std::int32_t>(cfg.chunk_size);
  d.chunk_overlap = static_cast<std::int32_t>(cfg.chunk_overlap);
  d.tags = request.tags;
  d.status = seaorm_db::entities::DocumentStatus::Completed;
  d.status_message = "Vector-only mode";
  d.is_active = true;
  d.created_by_user_id = std::to_string(user.user_id);
  d.processed_at = now();
  d.created_at = now();
  d.updated_at = now();
  return d;
}

}  // namespace

// The arguments are taken by value, so they live in the coroutine's frame across each co_await.
// The roads and the lambdas run on the blocking pool hold references into that frame, which stay
// valid because each is awaited before the coroutine goes on.
boost::asio::awaitable<Outcome> process_upload(std::optional<UploadRequest> params, std::optional<UploadedFile> file,
                                               UploadContext ctx) {
  const auto cfg = conf::config();
  if (!params) {
    TRACE_WARN(kTarget, "Missing upload parameters. Received params: None");
    co_return tl::unexpected(UploadError(UploadError::Kind::Request).reply().logged());
  }
  UploadRequest& request = *params;
  // One LongDocQa among several purposes is enough to make this a long-document upload.
  const bool long_doc = std::find(request.document_purpose.begin(), request.document_purpose.end(),
                                  DocumentPurpose::LongDocQa) != request.document_purpose.end();
  // Without a target knowledge base nothing can be stored: refuse before writing anything.
  if (!long_doc && !request.knowledge_base_id) {
    TRACE_WARN(kTarget, "Upload names no knowledge base and is no long-document upload");
    co_return tl::unexpected(UploadError(UploadError::Kind::Request).reply().logged());
  }
  if (long_doc) {
    TRACE_INFO(kTarget, "Document purpose is LongDocQA, creating new knowledge base");
    // The team is parsed before the knowledge base is created, so a malformed number leaves no
    // empty knowledge base behind.
    auto team = conf::parse::signed_number(request.team_id);
    if (!team) {
      TRACE_WARN(kTarget, "Failed to parse team_id: {}", team.error());
      co_return tl::unexpected(UploadError(UploadError::Kind::Parse, team.error()).reply().logged());
    }
    knowledge_bases::new_::CreateKnowledgeBaseRequest kb;
    // The parsed number is written back as text, so the name is built from its plain form: team 7
    // gives long_doc_qa_knowledge_base_7.
    kb.team_id = std::to_string(*team);
    kb.name = "long_doc_qa_knowledge_base_" + kb.team_id;
    kb.purpose = DocumentPurpose::LongDocQa;
    kb.return_error = false;
    kb.is_folder = false;
    TRACE_INFO(kTarget, "Creating knowledge base with payload: {}", kb.debug_text());
    auto creating = knowledge_bases::new_::create_knowledge_base_internal(std::move(kb), ctx.user, ctx.db);
    auto created = co_await std::move(creating);
    if (!created) co_return tl::unexpected(created.error());
    TRACE_INFO(kTarget, "Created knowledge base for long doc QA: {}", created->to_string());
    TRACE_DEBUG(kTarget, "Updating upload parameters with new knowledge base ID: {}", created->id);
    // Replaces an id the caller may have sent; from here on both kinds of upload read their
    // knowledge base from the same field.
    request.knowledge_base_id = created->id;
  }
  TRACE_INFO(kTarget, "Processing upload with type: {}", debug_text(request.upload_type));

  // The dereference holds on both paths: an ordinary upload without an id was refused above, and a
  // long-document upload has just been given one.
  auto knowledge_base_id = conf::parse::signed_number(*request.knowledge_base_id);
  if (!knowledge_base_id) co_return tl::unexpected(failure(http::status::bad_request, knowledge_base_id.error()));
  auto team_id = conf::parse::signed_number(request.team_id);
  if (!team_id) co_return tl::unexpected(failure(http::status::bad_request, team_id.error()));
  const seaorm_db::DatabaseConnection db = ctx.db;
  const AuthenticatedUser user = ctx.user;
  const std::int64_t kb = *knowledge_base_id;
  const std::int64_t team = *team_id;
  // Used for the check made here and for a denial that a road reports itself, so both are logged
  // and answered alike.
  const auto refused = [&] {
    TRACE_WARN(kTarget, "User {} may not add documents to knowledge base {} of team {}", ctx.user.user_id, kb, team);
    return response::permission_denied().logged();
  };
  const bool is_file = std::holds_alternative<FileUpload>(request.upload_type);
  // A queued text checks access in its own first step; every other road is checked here.
  if (!is_queued_text(request)) {
    auto check = [&db, &user, kb, team] { return upload::may_add(db, user, kb, team); };
    auto allowed = co_await blocking::run(check);
    // Two layers are told apart: an error means the check itself could not be made and is a 500,
    // while a false value means the user lacks access.
    if (!allowed) co_return tl::unexpected(internal(allowed.error()));
    if (!*allowed) co_return tl::unexpected(refused());
  }

  // Starts as an error only because a RoadResult needs some content; both branches below overwrite
  // it.
  RoadResult stored = tl::unexpected(std::string());
  if (is_file) {
    // Copied before the file is moved into handle_file, since the failure line still needs the
    // name. A request without a file gives an empty name.
    const std::string file_name = file ? file->name : std::string();
    auto storing = handle_file(request, ctx, std::move(file), *knowledge_base_id, *team_id);
    stored = co_await std::move(storing);
    // A file's failure is logged and answered completely here, so the three error checks below see
    // only what handle_json returned.
    if (!stored) co_return tl::unexpected(logged_file_failure(file_name, kb, stored.error()));
  } else {
    stored = co_await handle_json(request, ctx, *knowledge_base_id, *team_id);
  }
  // The order matters: a denial is answered first, then a stop that brings its own status, and
  // whatever is left becomes a 500.
  if (!stored && stored.error().denied) co_return tl::unexpected(refused());
  if (!stored && stored.error().status) co_return tl::unexpected(failure(*stored.error().status, stored.error().text));
  if (!stored) co_return tl::unexpected(internal(stored.error().text));
  const std::int64_t doc = stored->id;

  // The flag counts for a text or a page only; a file sent with vector_only set goes on to the
  // answer from its stored details.
  if (!is_file && request.vector_only.value_or(false)) {
    TRACE_INFO(kTarget, "Vector-only mode: returning simple success response for document ID: {}", doc);
    co_return response::success(vector_only_record(request, doc, ctx.user, *cfg).to_json(), "Upload Success.");
  }
  // A road that has already read the details spares the query below. A queued text's road leaves
  // them unset when its own read failed, and the row is then read here.
  if (stored->details) {
    TRACE_INFO(kTarget, "Successfully retrieved document details for ID: {}", doc);
    co_return response::success(stored->details->to_json(), "Upload Success.");
  }
  auto read = [&db, doc] { return seaorm_db::log_err(DocumentsQuery::select_details_by_ids(db, {doc})); };
  auto details = co_await blocking::run(read);
  if (!details) {
    TRACE_FAILURE(kTarget, "Failed to fetch document details: {}", details.error().display());
    co_return tl::unexpected(internal(details.error().display()));
  }
  // An empty result is no query error: the row may have been deleted between the road's work and
  // this read. It must be caught before front() is used, which is undefined on an empty list.
  if (details->empty()) {
    TRACE_FAILURE(kTarget, "Document details not found for ID: {}", doc);
    co_return tl::unexpected(UploadError(UploadError::Kind::DocumentNotFound).reply());
  }
  TRACE_INFO(kTarget, "Successfully retrieved document details for ID: {}", doc);
  co_return response::success(details->front().to_json(), "Upload Success.");
}

}  // namespace server::routers::knowledge_documents::upload::single
