/*
 * Serves GET /sessions/info/{id}, which returns one chat session row as JSON. The handler takes
 * the id from the path as text and passes it to the blocking pool, where access is checked before
 * the row is read. Each column is then unpacked with its own error check, so the JSON is built
 * only once all of them have been read.
 */
#include "blocking/pool.hpp"
#include "routes.hpp"
#include "server/app.hpp"
#include "server/request/extractor.hpp"
#include "server/request/ids.hpp"

namespace server::routers::chat::info {
namespace {

using J = nlohmann::ordered_json;

// Failures map to distinct answers: 400 when auth_check finds no session, the permission error for
// None, 404 when the row itself is absent, and 500 for database or column errors.
response::HandlerResult<J> get_chat_info(const seaorm_db::DatabaseConnection& db, const AuthenticatedUser& caller,
                                         const std::string& raw) {
  auto permission = auth_check(db, caller, raw);
  if (!permission) return tl::unexpected(permission.error());
  if (*permission == Permission::NotFound) return tl::unexpected(RespError(http::status::bad_request, "Bad request."));
  // Only None is refused, so any other permission that auth_check grants is enough to view a
  // session.
  if (*permission == Permission::None) return tl::unexpected(response::permission_denied());
  auto id = request::ids::id_from_text(raw);
  if (!id) return tl::unexpected(id.error());
  seaorm_db::pg::Params p;
  // Ids are cast to text and therefore appear as JSON strings. The quoted T and Z in the time
  // format are literal characters, and fractions of a second are dropped.
  auto r = db.query(
      "SELECT id::TEXT AS id, team_id::TEXT AS team_id, title, metadata::TEXT AS metadata, is_active, "
      "created_by_user_id::TEXT AS created_by_user_id, "
      "to_char(created_at, 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"') AS created_at, "
      "to_char(updated_at, 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"') AS updated_at FROM chat_sessions WHERE id = " +
          p.add(*id) + " LIMIT 1",
      p);
  if (!r) return tl::unexpected(RespError(http::status::internal_server_error, r.error().display()));
  // auth_check ran as an earlier step, so the row can be gone by now; row(0) below relies on this
  // check.
  if (r->rows() == 0) return tl::unexpected(RespError(http::status::not_found, "Not Found"));
  auto row = r->row(0);
  auto id_text = row.get<std::string>("id");
  auto team = row.get<std::string>("team_id");
  // Title and metadata may be NULL, hence the inner optional: the outer result tells whether the
  // column could be read, the inner one whether it holds a value.
  auto title = row.get<std::optional<std::string>>("title");
  auto metadata = row.get<std::optional<std::string>>("metadata");
  auto active = row.get<bool>("is_active");
  auto creator = row.get<std::string>("created_by_user_id");
  auto created = row.get<std::string>("created_at");
  auto updated = row.get<std::string>("updated_at");
  // Picks the first failed column in select order, or null if all were read. The pointer refers to
  // the locals above, which outlive its use.
  const seaorm_db::DbErr* error = !id_text    ? &id_text.error()
                                  : !team     ? &team.error()
                                  : !title    ? &title.error()
                                  : !metadata ? &metadata.error()
                                  : !active   ? &active.error()
                                  : !creator  ? &creator.error()
                                  : !created  ? &created.error()
                                  : !updated  ? &updated.error()
                                              : nullptr;
  if (error) return tl::unexpected(RespError(http::status::internal_server_error, error->display()));
  // A NULL title or metadata becomes JSON null. Metadata is parsed back from its text, so {"a":1}
  // is nested as an object and not sent as a quoted string.
  J out = {{"id", *id_text},
           {"team_id", *team},
           {"title", *title ? J(**title) : J()},
           {"metadata", *metadata ? J::parse(**metadata) : J()},
           {"is_active", *active},
           {"created_by_user_id", *creator},
           {"created_at", *created},
           {"updated_at", *updated}};
  return response::success(std::move(out), "Chat session retrieved successfully.");
}

asio::awaitable<Response> handle(RequestContext& ctx) {
  auto caller = request::extractor::caller(ctx);
  if (!caller) co_return std::move(caller.error());
  // param() gives a pointer that may be null; the closure copies the text, or an empty string in
  // its place, so it keeps no pointer into the request.
  const std::string* raw = ctx.param("id");
  auto work = [db = ctx.state->db, c = *caller, raw = raw ? *raw : std::string()] { return get_chat_info(db, c, raw); };
  auto result = co_await blocking::run(work);
  co_return response::into_response(result);
}

}  // namespace

Route route() {
  Operation op;
  op.path = "/sessions/info/{id}";
  op.methods = {http::verb::get};
  op.operation = {
      {"summary", "Get chat session info by its ID"},
      {"description",
       "# Arguments\n* `id` - The ID of the chat session to get\n\n# Returns\n* `ChatSession` - The chat session info"},
      {"operationId", "get_chat_info"},
      {"parameters",
       OpenApiJson::array({{{"name", "id"}, {"in", "path"}, {"required", true}, {"schema", {{"type", "string"}}}}})},
      {"requestBody", {{"content", {{"application/json", {{"schema", OpenApiJson::object()}}}}}}},
      {"responses",
       {{"200", {{"description", ""}, {"content", {{"application/json", {{"schema", OpenApiJson::object()}}}}}}}}},
  };
  return {op, handle};
}

}  // namespace server::routers::chat::info
