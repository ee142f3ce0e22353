/*
 * Changes the title, metadata or active flag of one chat session. The strict reader keeps absent
 * fields apart from given ones, and the database work, run on the blocking pool, builds an UPDATE
 * from just the given ones. The access check comes first, then the title rule, then the parsing of
 * the id, so a caller without ReadWrite learns nothing about the rest of the body.
 */
#include "blocking/pool.hpp"
#include "routes.hpp"
#include "seaorm_db/entities/chat_sessions.hpp"
#include "server/app.hpp"
#include "server/request/extractor.hpp"
#include "server/request/ids.hpp"
#include "utils/utf8.hpp"

namespace server::routers::chat::sessions_update {
namespace {

namespace sj = ::utils::strict_json;

// An empty optional means "leave the column alone". This is how a false is_active or an empty
// metadata map can still be told from a field that was not sent.
struct UpdateChatInfoRequest {
  std::string id;
  std::optional<std::string> title;
  std::optional<nlohmann::json> metadata;
  std::optional<bool> is_active;
};

sj::Result<UpdateChatInfoRequest> read_request(const sj::Value& value) {
  UpdateChatInfoRequest r;
  // The order must match the field list below and the index tests in the callback, since i is the
  // only link between a value and its field.
  static constexpr const char* kNames[] = {"id", "title", "metadata", "is_active"};
  auto ok = sj::read_struct(value, "UpdateChatInfoRequest",
                            {{"id"}, {"title", true}, {"metadata", true}, {"is_active", true}},
                            [&](std::size_t i, const sj::Value& v) -> sj::Result<void> {
                              const std::string at = std::string(kNames[i]) + ": ";
                              // A null in title, metadata or is_active counts as not sent, so null
                              // cannot clear a column. The id is left out of this shortcut, so a
                              // null id goes on to the string reader.
                              if (i > 0 && v.is_null()) return {};
                              if (i == 2) {
                                if (!v.as_object()) return tl::unexpected(at + sj::invalid_type(v, "a map"));
                                r.metadata = v.to_json();
                                return {};
                              }
                              if (i == 3) {
                                const auto* b = std::get_if<bool>(&v.data);
                                if (!b) return tl::unexpected(at + sj::invalid_type(v, "a boolean"));
                                r.is_active = *b;
                                return {};
                              }
                              // Only the id and the title get this far. For the title, emplace
                              // creates the string inside the optional and the assignment fills
                              // it.
                              auto s = sj::read_string(v);
                              if (!s) return tl::unexpected(at + s.error());
                              (i == 0 ? r.id : r.title.emplace()) = std::move(*s);
                              return {};
                            });
  if (!ok) return tl::unexpected(ok.error());
  return r;
}

struct UpdateChatInfoResponse {
  bool update_success = false;
};
void to_json(nlohmann::ordered_json& j, const UpdateChatInfoResponse& r) { j = {{"update_success", r.update_success}}; }

response::HandlerResult<UpdateChatInfoResponse> update_chat_info(const seaorm_db::DatabaseConnection& db,
                                                                 const AuthenticatedUser& caller,
                                                                 const UpdateChatInfoRequest& body) {
  auto permission = auth_check(db, caller, body.id);
  if (!permission) return tl::unexpected(permission.error());
  // A missing session also ends here as permission denied, unlike the delete route, which answers
  // it with a bad request.
  if (*permission != Permission::ReadWrite) return tl::unexpected(response::permission_denied());
  // Only a title that was sent is tested, so leaving it out is fine while one made of blanks is
  // refused.
  if (body.title && ::utils::utf8::is_blank(*body.title)) {
    return tl::unexpected(RespError(http::status::bad_request, "Title cannot be empty."));
  }
  auto id = request::ids::id_from_text(body.id);
  if (!id) return tl::unexpected(id.error());
  seaorm_db::pg::Params p;
  // Each given field adds one assignment, with a comma only when something stands before it.
  // Sending title and is_active gives "title = ..., is_active = ...", and the values travel
  // through the parameters, not in the SQL text.
  std::string set;
  if (body.title) set += "title = " + p.add(*body.title);
  if (body.metadata)
    set += (set.empty() ? "" : ", ") + std::string("metadata = ") +
           p.add(seaorm_db::pg::Json::parse(body.metadata->dump()));
  // This tests whether the flag was sent, not its value, so false is written as well.
  if (body.is_active) set += (set.empty() ? "" : ", ") + std::string("is_active = ") + p.add(*body.is_active);
  const std::string where = " WHERE id = " + p.add(*id);
  // An UPDATE with nothing after SET is not valid SQL. A request naming only the id therefore
  // reads the row instead, and update_success then tells whether the session exists.
  auto r = set.empty() ? db.query("SELECT id FROM chat_sessions" + where, p)
                       : db.query("UPDATE chat_sessions SET " + set + where + " RETURNING id", p);
  if (!r) return tl::unexpected(RespError(response::database_status(r.error()), r.error().display()));
  // A session gone since the check (or an administrator's missing id) reports no update.
  return response::success(UpdateChatInfoResponse{r->rows() > 0}, "Chat session updated successfully.");
}

asio::awaitable<Response> handle(RequestContext& ctx) {
  auto caller = request::extractor::caller(ctx);
  if (!caller) co_return std::move(caller.error());
  auto body = request::extractor::strict_body<UpdateChatInfoRequest>(ctx, read_request);
  if (!body) co_return std::move(body.error());
  // The parsed body is moved into the lambda, which hands it on by reference while it runs on the
  // pool.
  auto work = [db = ctx.state->db, c = *caller, b = std::move(*body)] { return update_chat_info(db, c, b); };
  auto result = co_await blocking::run(work);
  co_return response::into_response(result);
}

}  // namespace

Route route() {
  Operation op;
  op.path = "/sessions/update";
  op.methods = {http::verb::post};
  op.operation = {
      {"summary", "Update chat session info"},
      {"description",
       "# Arguments\n* `request` - The request body for the chat session update\n\n# Returns\n* "
       "`UpdateChatInfoResponse` - Indicates whether the update was successful"},
      {"operationId", "update_chat_info"},
      {"requestBody", {{"content", json_content("UpdateChatInfoRequest")}, {"required", true}}},
      {"responses", {{"200", ok_response("UpdateChatInfoResponse")}}},
  };
  // Only id is required, in line with the reader. A field added there needs an entry here to show
  // up in the API description.
  op.schemas = {{"UpdateChatInfoRequest",
                 {{"type", "object"},
                  {"required", {"id"}},
                  {"properties",
                   {{"id", {{"type", "string"}}},
                    {"title", {{"type", "string"}}},
                    {"metadata", {{"type", "object"}, {"additionalProperties", true}}},
                    {"is_active", {{"type", "boolean"}}}}}}},
                {"UpdateChatInfoResponse",
                 {{"type", "object"},
                  {"required", {"update_success"}},
                  {"properties", {{"update_success", {{"type", "boolean"}}}}}}}};
  return {op, handle};
}

}  // namespace server::routers::chat::sessions_update
