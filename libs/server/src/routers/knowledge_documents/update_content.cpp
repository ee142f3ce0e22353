/*
 * Replaces the stored content tree of one document and queues a job to parse it again. The handler
 * reads the caller and a strict body, then runs update_blocking on the blocking pool, which goes
 * through the permission check, the id and scope checks, a trial read of the tree, the database
 * write and the queue push, in that order. The write is finished before the push, so a job that
 * starts at once finds the new tree. If the push fails, the code tries to mark the document Failed
 * and the caller gets an error.
 */
#include "blocking/pool.hpp"
#include "chunk_splitter/pdf_tree.hpp"
#include "conf/config.hpp"
#include "documents.hpp"
#include "pipeline_job/apalis.hpp"
#include "seaorm_db/query/knowledge/documents.hpp"
#include "server/app.hpp"
#include "server/fault.hpp"
#include "server/request/extractor.hpp"
#include "server/request/ids.hpp"
#include "tracing/tracing.hpp"

namespace server::routers::knowledge_documents::update_content {
namespace {

constexpr const char* kTarget = "server::routers::knowledge_documents::update_content";
namespace sj = utils::strict_json;
using J = nlohmann::ordered_json;
using seaorm_db::query::knowledge::documents::DocumentsQuery;

// Ids arrive as text and stay so here; update_blocking turns them into numbers after the
// permission check.
struct UpdateContentRequest {
  std::string team_id;
  std::string knowledge_document_id;
  std::string knowledge_base_id;
  nlohmann::json content;

  static sj::Result<UpdateContentRequest> read(const sj::Value& value) {
    // The order of kNames fixes the index i seen by the callback: 0 to 2 are the ids and 3 is
    // content. A reordering must be matched in the branches below.
    static constexpr const char* kNames[] = {"team_id", "knowledge_document_id", "knowledge_base_id", "content"};
    UpdateContentRequest r;
    auto done =
        sj::read_struct(value, "UpdateContentRequest", {{kNames[0]}, {kNames[1]}, {kNames[2]}, {kNames[3]}},
                        [&](std::size_t i, const sj::Value& field) -> sj::Result<void> {
                          // No type is asked of content at this point; a value of the wrong shape
                          // is refused by the tree reader in update_blocking.
                          if (i == 3) {
                            r.content = field.to_json();
                            return {};
                          }
                          auto s = sj::read_string(field);
                          // The field name is put in front, as in "team_id: ...", because the
                          // string reader is not told which field it reads.
                          if (!s) return tl::unexpected(std::string(kNames[i]) + ": " + s.error());
                          (i == 0 ? r.team_id : i == 1 ? r.knowledge_document_id : r.knowledge_base_id) = std::move(*s);
                          return {};
                        });
    if (!done) return tl::unexpected(done.error());
    return r;
  }
};

// Shared by the scope lookup and the write: one fixed message, with the database's text attached
// as context.
RespError update_failed(const std::string& cause) {
  return RespError::with_context(http::status::internal_server_error, "Fail to update knowledge document content",
                                 cause);
}

response::HandlerResult<J> update_blocking(const seaorm_db::DatabaseConnection& db,
                                           const std::optional<pipeline_job::ApalisConn>& queue,
                                           const AuthenticatedUser& user, const UpdateContentRequest& request) {
  const std::string& doc_text = request.knowledge_document_id;
  TRACE_DEBUG(kTarget, "Checking document update permissions user_id={} doc_id={}", user.user_id, doc_text);
  // The check takes a list of document ids, here just the one from the request. Only ReadWrite
  // passes.
  auto permission = check_document_permission(db, user, {doc_text});
  if (!permission) return tl::unexpected(permission.error());
  if (*permission != Permission::ReadWrite) {
    TRACE_WARN(kTarget, "User does not have write permission for document user_id={} doc_id={}", user.user_id,
               doc_text);
    return tl::unexpected(response::permission_denied());
  }
  TRACE_DEBUG(kTarget, "User has required permissions");
  TRACE_DEBUG(kTarget, "Getting database connection");
  TRACE_INFO(kTarget, "Updating document content and metadata user_id={} doc_id={}", user.user_id, doc_text);
  // The three arrays run in step: slot 0 is the document, 1 the team, 2 the knowledge base. The
  // first text that is no id ends the request, with its name prefix handed to the parser.
  std::int64_t ids[3];
  const std::string* texts[] = {&request.knowledge_document_id, &request.team_id, &request.knowledge_base_id};
  const char* names[] = {"knowledge_document_id: ", "team_id: ", "knowledge_base_id: "};
  for (int i = 0; i < 3; ++i) {
    auto id = server::request::ids::id_from_text(*texts[i], names[i]);
    if (!id) return tl::unexpected(id.error());
    ids[i] = *id;
  }
  const std::int64_t document_id = ids[0], team_id = ids[1], knowledge_base_id = ids[2];
  // The job's identity must name the document's own base and team.
  auto scope = DocumentsQuery::select_base_and_team_by_id(db, document_id);
  if (!scope) return tl::unexpected(update_failed(scope.error().display()));
  // A document that is not found gets the same answer as one in another base or team, so the reply
  // does not tell the cases apart. For a document in base 5 of team 2, a request naming base 5 and
  // team 3 stops here.
  if (!*scope || (*scope)->first != knowledge_base_id || (*scope)->second != team_id) {
    TRACE_WARN(kTarget, "User does not have write permission for document user_id={} doc_id={}", user.user_id,
               doc_text);
    return tl::unexpected(response::permission_denied());
  }
  // The parse job chunks what is stored here: a tree it cannot read would empty the
  // document and fail it later, so it is refused now with the reader's own words.
  if (auto tree = chunk_splitter::pdf_chunker::pdf_tree::read_lexavo_resp(request.content); !tree) {
    TRACE_WARN(kTarget, "Refused a document tree that does not read user_id={} doc_id={} error={}", user.user_id,
               doc_text, tree.error());
    return tl::unexpected(RespError(http::status::bad_request, tree.error()));
  }
  // The tree read above served only as a check; what is stored is the request's JSON itself, under
  // a key taken from the configuration. Metadata starts as an empty object, so that key is the
  // only one passed to the update.
  seaorm_db::pg::Json metadata = seaorm_db::pg::Json::object();
  metadata[conf::config()->fendrel_resp_metadata_key] = request.content;
  // The callback has to return a DbErr, so the query's own error is carried over as its display
  // text.
  auto updated = db.transaction<void>([&](seaorm_db::Session& tx) -> tl::expected<void, seaorm_db::DbErr> {
    // The text argument is empty: the new content travels in metadata alone.
    auto r = DocumentsQuery::update_doc_content_by_id(tx, document_id, std::string(), 0, std::nullopt, metadata);
    if (!r) return tl::unexpected(seaorm_db::DbErr::custom(r.error().display()));
    return {};
  });
  if (!updated) {
    TRACE_FAILURE(kTarget, "Failed to update document content in database user_id={} doc_id={} error={}", user.user_id,
                  doc_text, updated.error().display());
    return tl::unexpected(update_failed(updated.error().display()));
  }
  TRACE_INFO(kTarget, "Queueing document parse task user_id={} doc_id={}", user.user_id, doc_text);
  // Carries the caller's id and the three ids checked above, so the job cannot name a base or team
  // other than the document's own.
  pipeline_job::task::ParseDoc job{{user.user_id, team_id, knowledge_base_id, document_id},
                                   pipeline_job::task::DocumentParseType::Update};
  // Starts out as an error, so a server without a queue takes the same failure path as a push that
  // fails.
  tl::expected<void, pipeline_job::QueueError> pushed = tl::unexpected(pipeline_job::QueueError{"no job queue"});
  if (queue) pushed = queue->push_blocking(job);
  if (!pushed) {
    // The stored content waits for a job that will not come: say so on the document.
    TRACE_FAILURE(kTarget, "Failed to queue the parse job user_id={} doc_id={} error={}", user.user_id, doc_text,
                  pushed.error().display());
    // The document and the reply get the general summary, while the precise cause goes to the log.
    const std::string reason = pipeline_job::QueueError::summary();
    auto marked = DocumentsQuery::update_documents_by_id(db, document_id, seaorm_db::entities::DocumentStatus::Failed,
                                                         reason, seaorm_db::pg::Json::object());
    // A failure to set the mark is logged and nothing more; the caller is told about the queue
    // error in either case.
    if (!marked) TRACE_FAILURE(kTarget, "Failed to mark document {} failed: {}", document_id, marked.error().display());
    return tl::unexpected(
        RespError::with_context(http::status::internal_server_error, "Fail to send parse document task", reason));
  }
  TRACE_INFO(kTarget, "Document content updated successfully user_id={} doc_id={}", user.user_id, doc_text);
  // Reached only once the job is queued. The influence is the fixed number 1, since the request
  // addresses one document by its id.
  return response::success(J{{"influence", 1}}, "Knowledge document content updated successfully");
}

asio::awaitable<Response> update_knowledge_document_content_by_id(RequestContext& ctx) {
  auto user = request::extractor::caller(ctx);
  if (!user) co_return std::move(user.error());
  auto body = request::extractor::strict_body(ctx, &UpdateContentRequest::read);
  if (!body) co_return std::move(body.error());
  // db and queue are copied out of the shared state and the request is moved in, so
  // update_blocking works on values owned by this frame, which outlives the awaited work.
  const seaorm_db::DatabaseConnection db = ctx.state->db;
  const std::optional<pipeline_job::ApalisConn> queue = ctx.state->queue;
  const AuthenticatedUser caller = *user;
  const UpdateContentRequest request = std::move(*body);
  auto work = [&db, &queue, &caller, &request] { return update_blocking(db, queue, caller, request); };
  auto result = co_await blocking::run(work);
  co_return response::into_response(result);
}

}  // namespace

Route route() {
  Operation op;
  op.path = "/update_content";
  op.methods = {http::verb::post};
  op.operation = {
      {"summary", "Updates the content and catalog structure of a knowledge document by its ID."},
      {"description",
       "# Arguments\n* `request` - The request payload containing document ID and new content\n* `mq` - "
       "Message queue client for async processing\n\n# Returns\n* Success response with updated document "
       "info\n* Error if document not found or content cannot be updated"},
      {"operationId", "update_knowledge_document_content_by_id"},
      {"requestBody",
       {{"content", {{"application/json", {{"schema", {{"$ref", "#/components/schemas/UpdateContentRequest"}}}}}}}}},
      {"responses", {{"200", ok_response("UpdateContentResponse")}}},
  };
  // The required list and the property names repeat kNames by hand. A field added to the request
  // must be added here too, or the published schema no longer fits what read accepts.
  op.schemas = {
      {"UpdateContentRequest",
       {{"type", "object"},
        {"required", OpenApiJson::array({"team_id", "knowledge_document_id", "knowledge_base_id", "content"})},
        {"properties",
         {{"team_id", {{"type", "string"}, {"description", "The ID of the team to update the document in"}}},
          {"knowledge_document_id",
           {{"type", "string"}, {"description", "The ID of the knowledge document to update"}}},
          {"knowledge_base_id",
           {{"type", "string"}, {"description", "The ID of the knowledge base to update the document in"}}},
          {"content", {{"description", "The new content to update the document with"}}}}}}},
      {"UpdateContentResponse",
       {{"type", "object"},
        {"required", OpenApiJson::array({"influence"})},
        {"properties", {{"influence", {{"type", "integer"}, {"format", "int64"}, {"minimum", 0}}}}}}}};
  return {op, update_knowledge_document_content_by_id};
}

}  // namespace server::routers::knowledge_documents::update_content
