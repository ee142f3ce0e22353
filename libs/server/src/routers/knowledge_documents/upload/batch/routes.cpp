/*
 * Serves the batch upload: it reads the caller and the body, settles ids and rights, then runs one
 * UploadService after another over slices of the payload. The runs share one UploadResult, while
 * titles stored by a run are collected from its own service. A failing run ends the request with
 * an error and later slices are not started; the undo step inside a run covers only that run, so
 * earlier slices stay stored.
 */
#include "routes.hpp"

#include <fmt/format.h>

#include "../access.hpp"
#include "blocking/pool.hpp"
#include "server/app.hpp"
#include "server/fault.hpp"
#include "server/request/extractor.hpp"
#include "server/request/ids.hpp"
#include "service.hpp"
#include "tracing/tracing.hpp"
#include "utils/str.hpp"

namespace server::routers::knowledge_documents::upload::batch {
namespace {

constexpr const char* kTarget = "server::routers::knowledge_documents::upload::batch";
constexpr std::size_t kSliceSize = 50;
using Outcome = response::HandlerResult<nlohmann::ordered_json>;

RespError internal(std::string text) { return RespError(http::status::internal_server_error, std::move(text)); }

// The identifiers, the target knowledge base and the caller's right to add to it, all
// settled before anything is written.
struct Target {
  // Empty when the request names no knowledge base, which upload_batch accepts only if the
  // purposes include LongDocQa.
  std::optional<std::int64_t> knowledge_base_id;
  std::int64_t team_id = 0;
};

// An id that is no number is the caller's mistake: 400 naming the id and why.
constexpr std::string_view kBaseIdError = "[upload] request knowledge base id error: ";
constexpr std::string_view kTeamIdError = "[upload] request team id error: ";

// The knowledge base id is parsed first, so a request with two malformed ids is answered with the
// knowledge base error.
tl::expected<Target, RespError> target_of(const data::DocBatchUploadReq& request) {
  Target t;
  if (request.knowledge_base_id) {
    auto kb = request::ids::id_from_text(*request.knowledge_base_id, kBaseIdError);
    if (!kb) return tl::unexpected(kb.error());
    t.knowledge_base_id = *kb;
  }
  auto team = request::ids::id_from_text(request.team_id, kTeamIdError);
  if (!team) return tl::unexpected(team.error());
  t.team_id = *team;
  return t;
}

// Takes its arguments by reference and suspends several times, so the caller has to keep them
// alive until the result is there. Checks run from cheap to costly: ids, then purpose, then the
// permission lookup, then the uploads.
asio::awaitable<Outcome> upload_batch(const data::DocBatchUploadReq& request, const AuthenticatedUser& user,
                                      const seaorm_db::DatabaseConnection& db,
                                      const std::optional<pipeline_job::ApalisConn>& queue) {
  TRACE_INFO(kTarget, "upload knowledge document batch, user: {}, team: {}, knowledge_base_id: {}, payload len: {}",
             user.user_id, request.team_id,
             request.knowledge_base_id ? "Some(\"" + *request.knowledge_base_id + "\")" : std::string("None"),
             request.payload.size());
  data::DocBatchUploadResp reply;
  // An empty payload is a success that stores nothing. A knowledge base id, if given, is still
  // parsed, so a malformed one gets a 400 even here; the team id is not parsed on this path.
  if (request.payload.empty()) {
    if (request.knowledge_base_id) {
      auto kb = request::ids::id_from_text(*request.knowledge_base_id, kBaseIdError);
      if (!kb) co_return tl::unexpected(kb.error());
    }
    co_return response::success(reply.to_json(), "success");
  }
  auto target = target_of(request);
  if (!target) co_return tl::unexpected(target.error());
  // One LongDocQa among several purposes is enough. Such a run gets its knowledge base from
  // process_knowledge_base, which is why the request may leave it out.
  const bool long_doc = std::find(request.document_purpose.begin(), request.document_purpose.end(),
                                  data::DocumentPurpose::LongDocQa) != request.document_purpose.end();
  // Without a knowledge base nothing can be stored: refuse before writing anything.
  if (!long_doc && !target->knowledge_base_id) {
    co_return tl::unexpected(RespError(http::status::bad_request, "Invalid request parameters"));
  }
  if (target->knowledge_base_id) {
    const std::int64_t kb = *target->knowledge_base_id;
    const std::int64_t team = target->team_id;
    // Runs on the blocking pool. The ids are copied in, while db and user are captured by
    // reference, which holds because this coroutine waits for the result.
    auto check = [&db, &user, kb, team] { return upload::may_add(db, user, kb, team); };
    auto allowed = co_await blocking::run(check);
    // Two different outcomes: an error means the lookup itself failed and gives a 500, while a
    // value of false means the caller lacks the right.
    if (!allowed) co_return tl::unexpected(internal(allowed.error()));
    if (!*allowed) co_return tl::unexpected(response::permission_denied());
  }
  // One negative id for the points of every vector-only item of this request.
  const std::int64_t virtual_doc_id = -utils::str::IdGenerator::generate_id();
  // Lives outside the loop so that existing and failed entries of all slices add up in one place.
  UploadResult result;
  // With 120 items the slices are [0, 50), [50, 100) and [100, 120); the min keeps the last one
  // inside the payload.
  for (std::size_t start = 0; start < request.payload.size(); start += kSliceSize) {
    const std::size_t end = std::min(start + kSliceSize, request.payload.size());
    // A new service for each slice starts with no stored titles, so the insert after the run adds
    // just that slice's titles.
    UploadService service;
    service.knowledge_base_id = target->knowledge_base_id;
    service.queue = queue;
    service.document_purpose = request.document_purpose;
    service.payload.assign(request.payload.begin() + static_cast<std::ptrdiff_t>(start),
                           request.payload.begin() + static_cast<std::ptrdiff_t>(end));
    service.user_id = user.user_id;
    service.system_admin = user.system_admin;
    service.team_id = target->team_id;
    service.db = db;
    service.vector_only = request.vector_only.value_or(false);
    service.chunk_splitter = request.chunk_splitter;
    service.virtual_doc_id = virtual_doc_id;
    auto run = co_await service.execute(result);
    // The cause goes to the log only; the client sees the message. refused_value marks data the
    // database would not accept, which counts as the caller's mistake and gives a 400 instead of a
    // 500.
    if (!run) {
      TRACE_FAILURE(kTarget, "batch upload run failed: {} ({})", run.error().message, run.error().cause);
      if (run.error().refused_value) co_return tl::unexpected(RespError(http::status::bad_request, run.error().message));
      co_return tl::unexpected(internal(run.error().message));
    }
    reply.succeeded.insert(reply.succeeded.end(), service.stored_titles.begin(), service.stored_titles.end());
  }
  // Added once after the loop, because result covers all slices: doing this inside the loop would
  // repeat the entries of earlier slices.
  for (const auto& entry : result.existing) reply.succeeded.push_back(entry.first);
  reply.failed = result.failed;
  co_return response::success(reply.to_json(), "success");
}

// Copies the database handle, queue, user and body into locals before the upload starts.
// upload_batch refers to them across its suspensions, and they live in this coroutine's frame
// until it has answered.
asio::awaitable<Response> upload_knowledge_document_batch(RequestContext& ctx) {
  auto user = request::extractor::caller(ctx);
  if (!user) co_return std::move(user.error());
  auto body = request::extractor::plain_strict_body(ctx, &data::DocBatchUploadReq::read);
  if (!body) co_return std::move(body.error());
  const seaorm_db::DatabaseConnection db = ctx.state->db;
  const std::optional<pipeline_job::ApalisConn> queue = ctx.state->queue;
  const AuthenticatedUser caller = *user;
  const data::DocBatchUploadReq request = std::move(*body);
  auto uploading = upload_batch(request, caller, db, queue);
  auto result = co_await std::move(uploading);
  co_return response::into_response(result);
}

}  // namespace

// Ties the path and verb to the handler and describes them for OpenAPI. The schema names used in
// the references have to be among those that batch_schemas supplies.
Route route() {
  Operation op;
  op.path = "/upload/batch";
  op.methods = {http::verb::post};
  op.operation = {
      {"operationId", "upload_knowledge_document_batch"},
      {"requestBody",
       {{"content", {{"application/json", {{"schema", {{"$ref", "#/components/schemas/DocBatchUploadReq"}}}}}}},
        {"required", true}}},
      {"responses", {{"200", ok_response("DocBatchUploadResp")}}},
  };
  op.schemas = data::batch_schemas();
  return {op, upload_knowledge_document_batch};
}

}  // namespace server::routers::knowledge_documents::upload::batch
