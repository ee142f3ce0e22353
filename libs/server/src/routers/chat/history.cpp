/*
 * Serves POST /history, which returns one page of a chat session's messages to a caller with
 * ReadWrite permission on that session. The handler reads the caller and the JSON body first, then
 * hands copies of both to the blocking pool. There the permission check, the paging, the id and
 * the two queries run in that order, and the first failure becomes the answer. route() ties the
 * handler to its path, verb and OpenAPI description.
 */
#include "blocking/pool.hpp"
#include "paging.hpp"
#include "routes.hpp"
#include "seaorm_db/query/chat/message.hpp"
#include "server/app.hpp"
#include "server/request/extractor.hpp"
#include "server/request/ids.hpp"
#include "tracing/tracing.hpp"

namespace server::routers::chat::history {
namespace {

namespace sj = ::utils::strict_json;
using J = nlohmann::ordered_json;
constexpr const char* kTarget = "server::routers::chat::history";

// The id stays as the text the client sent, because auth_check and the log lines take it in that
// form; get_chat_history converts it just before the queries.
struct ChatHistoryRequest {
  std::string session_id;
  std::optional<request::page::Pagination> pagination;
};

// Walks the pairs instead of looking one key up, so a repeated key is noticed: {"session_id": "7",
// "session_id": "8"} fails at the second pair. Other keys are skipped, not refused, because the
// paging fields sit in this same object and are read from it afterwards.
sj::Result<ChatHistoryRequest> read_request(const sj::Value& value) {
  const auto* object = value.as_object();
  if (!object) return tl::unexpected(sj::invalid_type(value, "struct ChatHistoryRequest"));
  ChatHistoryRequest r;
  bool seen = false;
  for (const auto& [key, v] : *object) {
    if (key != "session_id") continue;
    if (seen) return tl::unexpected(std::string("duplicate field `session_id`"));
    seen = true;
    auto s = sj::read_string(v);
    if (!s) return tl::unexpected("session_id: " + s.error());
    r.session_id = std::move(*s);
  }
  // The flag decides whether the field was there, not the text, so an empty r.session_id is never
  // mistaken for a missing one.
  if (!seen) return tl::unexpected(std::string("missing field `session_id`"));
  r.pagination = request::page::flattened_pagination(*object);
  return r;
}

// Renders the paging for the log line, showing which parts were left out: page 2 without a size
// gives "Some(Pagination { page: Some(2), page_size: None })".
std::string debug_page(const std::optional<request::page::Pagination>& p) {
  if (!p) return "None";
  auto n = [](const std::optional<std::int64_t>& v) {
    return v ? "Some(" + std::to_string(*v) + ")" : std::string("None");
  };
  return "Some(Pagination { page: " + n(p->page) + ", page_size: " + n(p->page_size) + " })";
}

response::HandlerResult<J> get_chat_history(const seaorm_db::DatabaseConnection& db, const AuthenticatedUser& caller,
                                            const ChatHistoryRequest& body) {
  TRACE_INFO(kTarget, "Getting chat history for session_id: {}, user_id: {}, pagination: {}", body.session_id,
             caller.user_id, debug_page(body.pagination));
  auto permission = auth_check(db, caller, body.session_id);
  if (!permission) return tl::unexpected(permission.error());
  // An unknown session gets a 400 with a general text; the log line carries the actual reason.
  if (*permission == Permission::NotFound) {
    TRACE_WARN(kTarget, "Chat session {} not found", body.session_id);
    return tl::unexpected(RespError(http::status::bad_request, "Bad request."));
  }
  // Anything short of ReadWrite is refused here, while the session info route turns away only
  // None.
  if (*permission != Permission::ReadWrite) {
    TRACE_WARN(kTarget, "Permission denied for user {} on session {}", caller.user_id, body.session_id);
    return tl::unexpected(response::permission_denied());
  }
  TRACE_DEBUG(kTarget, "User has ReadWrite permission for session {}", body.session_id);
  auto page = page_of(body.pagination);
  if (!page) return tl::unexpected(page.error());
  TRACE_DEBUG(kTarget, "Using pagination: limit={}, offset={} for session {}", page->limit, page->offset,
              body.session_id);
  auto id = request::ids::id_from_text(body.session_id);
  if (!id) return tl::unexpected(id.error());
  TRACE_DEBUG(kTarget, "Querying chat history for session_id: {}", body.session_id);
  using seaorm_db::query::chat::message::ChatMessageQuery;
  auto runs = ChatMessageQuery::list_messages_by_session_id(db, *id, page->limit, page->offset);
  if (!runs) return tl::unexpected(RespError(http::status::internal_server_error, runs.error().display()));
  TRACE_INFO(kTarget, "found {} messages in session {}", runs->size(), *id);
  // page_info needs the count for the whole session, not the size of this page. Roots are counted,
  // so the total need not equal the number of single messages.
  auto total = ChatMessageQuery::count_roots_by_session_id(db, *id);
  if (!total) return tl::unexpected(RespError(http::status::internal_server_error, total.error().display()));
  TRACE_INFO(kTarget, "found total {} messages in session {}", *total, *id);
  J messages = J::array();
  for (const auto& run : *runs) messages.push_back(run.to_json());
  TRACE_INFO(kTarget, "Successfully retrieved chat history for session {}: {} threads, {} total messages",
             body.session_id, runs->size(), *total);
  return response::success(J{{"messages", std::move(messages)}, {"pagination", page_info(*page, *total)}},
                           "Chat history retrieved successfully.");
}

asio::awaitable<Response> handle(RequestContext& ctx) {
  auto caller = request::extractor::caller(ctx);
  if (!caller) co_return std::move(caller.error());
  auto body = request::extractor::strict_body<ChatHistoryRequest>(ctx, read_request);
  if (!body) co_return std::move(body.error());
  // The closure owns its database handle, caller and body, so the pool's thread doesn't reach into
  // ctx. The coroutine is suspended while the queries block that thread.
  auto work = [db = ctx.state->db, c = *caller, b = std::move(*body)] { return get_chat_history(db, c, b); };
  auto result = co_await blocking::run(work);
  co_return response::into_response(result);
}

}  // namespace

Route route() {
  Operation op;
  op.path = "/history";
  op.methods = {http::verb::post};
  op.operation = {
      {"summary", "Get chat history"},
      {"operationId", "get_chat_history"},
      {"requestBody", {{"content", json_content("ChatHistoryRequest")}, {"required", true}}},
      {"responses", {{"200", {{"description", "Get chat history successfully"}}}}},
  };
  // Describes what read_request accepts: a required session_id, with the paging fields beside it
  // in the same object or left out altogether.
  op.schemas = {
      {"ChatHistoryRequest",
       {{"allOf", OpenApiJson::array({{{"oneOf", OpenApiJson::array({{{"type", "null"}},
                                                                     {{"$ref", request::page::kSchemaRef}}})}},
                                      {{"type", "object"},
                                       {"required", {"session_id"}},
                                       {"properties", {{"session_id", {{"type", "string"}}}}}}})}}},
      {request::page::kSchemaName, request::page::pagination_schema()}};
  return {op, handle};
}

}  // namespace server::routers::chat::history
