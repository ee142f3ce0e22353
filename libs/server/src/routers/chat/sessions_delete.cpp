/*
 * Deletes one chat session named in the URL path. The handler takes the caller and the raw id,
 * then runs the database work on the blocking pool, where the shared access check decides before
 * the id is parsed and the row removed. Only ReadWrite reaches the DELETE, and the reply tells
 * whether a row was really removed.
 */
#include "blocking/pool.hpp"
#include "routes.hpp"
#include "server/app.hpp"
#include "server/request/extractor.hpp"
#include "server/request/ids.hpp"
#include "tracing/tracing.hpp"

namespace server::routers::chat::sessions_delete {
namespace {

constexpr const char* kTarget = "server::routers::chat";

struct DeleteChatInfoResponse {
  bool delete_success = false;
};
void to_json(nlohmann::ordered_json& j, const DeleteChatInfoResponse& r) { j = {{"delete_success", r.delete_success}}; }

response::HandlerResult<DeleteChatInfoResponse> delete_chat_info(const seaorm_db::DatabaseConnection& db,
                                                                 const AuthenticatedUser& caller,
                                                                 const std::string& raw) {
  auto permission = auth_check(db, caller, raw);
  if (!permission) return tl::unexpected(permission.error());
  TRACE_INFO(kTarget, "permission: {}", constant::debug_text(*permission));
  // NotFound is told apart first, because the test below would answer permission denied for a
  // session that does not exist.
  if (*permission == Permission::NotFound) return tl::unexpected(RespError(http::status::bad_request, "Bad request."));
  if (*permission != Permission::ReadWrite) return tl::unexpected(response::permission_denied());
  // The access check gives an administrator, or anyone in Local mode, ReadWrite without parsing
  // the id, so for them a malformed id is caught here.
  auto id = request::ids::id_from_text(raw);
  if (!id) return tl::unexpected(id.error());
  seaorm_db::pg::Params p;
  // RETURNING id yields a row for a deleted session and none otherwise. If an administrator names
  // id 42 and it is already gone, the reply is still a success but carries delete_success false.
  auto r = db.query("DELETE FROM chat_sessions WHERE id = " + p.add(*id) + " RETURNING id", p);
  if (!r) return tl::unexpected(RespError(http::status::internal_server_error, r.error().display()));
  return response::success(DeleteChatInfoResponse{r->rows() > 0}, "Chat session deleted successfully.");
}

asio::awaitable<Response> handle(RequestContext& ctx) {
  auto caller = request::extractor::caller(ctx);
  if (!caller) co_return std::move(caller.error());
  const std::string* raw = ctx.param("id");
  // The lambda holds its own copies, so the work does not reach into the request context. An
  // absent path parameter becomes an empty id.
  auto work = [db = ctx.state->db, c = *caller, raw = raw ? *raw : std::string()] {
    return delete_chat_info(db, c, raw);
  };
  auto result = co_await blocking::run(work);
  co_return response::into_response(result);
}

}  // namespace

Route route() {
  Operation op;
  op.path = "/sessions/delete/{id}";
  op.methods = {http::verb::delete_};
  op.operation = {
      {"summary", "Delete a chat session by its ID"},
      {"description",
       "# Arguments\n* `id` - The ID of the chat session to delete\n\n# Returns\n* `DeleteChatInfoResponse` - Indicates "
       "whether the deletion was successful"},
      {"operationId", "delete_chat_info"},
      {"parameters",
       OpenApiJson::array({{{"name", "id"}, {"in", "path"}, {"required", true}, {"schema", {{"type", "string"}}}}})},
      {"responses", {{"200", ok_response("DeleteChatInfoResponse")}}},
  };
  op.schemas = {{"DeleteChatInfoResponse",
                 {{"type", "object"},
                  {"required", {"delete_success"}},
                  {"properties", {{"delete_success", {{"type", "boolean"}}}}}}}};
  return {op, handle};
}

}  // namespace server::routers::chat::sessions_delete
