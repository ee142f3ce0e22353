/*
 * Creates a chat session in a team. The body goes through a strict reader that reports errors by
 * field name, then the handler moves it into work for the blocking pool, which parses the team id,
 * checks membership, inserts the row and answers with its id and title. Membership is settled
 * before the insert, so a refused caller leaves nothing behind.
 */
#include "blocking/pool.hpp"
#include "conf/value_parsers.hpp"
#include "routes.hpp"
#include "seaorm_db/entities/chat_sessions.hpp"
#include "server/app.hpp"
#include "server/request/extractor.hpp"

namespace server::routers::chat::sessions_new {
namespace {

namespace sj = ::utils::strict_json;
using seaorm_db::entities::SessionCategory;

// The initial values are what remains when a field is left out. The reader lets title and metadata
// be absent but demands team_id and category, so the Chat value here is not a default a client can
// rely on.
struct NewChatRequest {
  std::string team_id;
  std::string title = "unnamedConversation";
  SessionCategory category = SessionCategory::Chat;
  nlohmann::json metadata;  // null when absent
};

// The body may also come as an array, which is why lengths appear in errors. The prefix "invalid
// length 1" is 16 characters long, so the substr(16) below keeps the text from the comma on and
// only the number changes from 1 to 2.
sj::Result<NewChatRequest> read_request(const sj::Value& value) {
  NewChatRequest r;
  // The callback's index i picks from this list, so its order must match the field list given to
  // read_struct and the index tests in the callback. Swapping two names in one place would store
  // values in the wrong field.
  static constexpr const char* kNames[] = {"team_id", "title", "category", "metadata"};
  auto ok = sj::read_struct(value, "NewChatRequest", {{"team_id"}, {"title", true}, {"category"}, {"metadata", true}},
                            [&](std::size_t i, const sj::Value& v) -> sj::Result<void> {
                              const std::string at = std::string(kNames[i]) + ": ";
                              // Metadata is the one field that accepts an explicit null, which
                              // ends up the same as leaving it out. Anything else but a map is
                              // refused.
                              if (i == 3) {
                                if (!v.is_null() && !v.as_object())
                                  return tl::unexpected(at + sj::invalid_type(v, "a map"));
                                r.metadata = v.to_json();
                                return {};
                              }
                              auto s = sj::read_string(v);
                              if (!s) return tl::unexpected(at + s.error());
                              if (i == 0) r.team_id = std::move(*s);
                              else if (i == 1) r.title = std::move(*s);
                              else {
                                // The text is wrapped as a JSON string because the enum reader
                                // takes a JSON value. A name it does not know becomes an error
                                // starting with "category: ".
                                auto c = seaorm_db::entities::from_json_value<SessionCategory>(nlohmann::json(*s));
                                if (!c) return tl::unexpected(at + c.error());
                                r.category = *c;
                              }
                              return {};
                            });
  // The title has a default, so an array holding the team alone lacks the category.
  if (!ok && value.as_array() && value.as_array()->size() == 1 && ok.error().starts_with("invalid length 1,"))
    return tl::unexpected("invalid length 2" + ok.error().substr(16));
  if (!ok) return tl::unexpected(ok.error());
  return r;
}

struct NewChatResponse {
  std::int64_t id = 0;
  std::string title;
};

// The id goes out as text, so clients that read JSON numbers as doubles keep all digits of ids
// above 2^53.
void to_json(nlohmann::ordered_json& j, const NewChatResponse& r) {
  j = {{"id", std::to_string(r.id)}, {"title", r.title}};
}

response::HandlerResult<NewChatResponse> new_chat(const seaorm_db::DatabaseConnection& db,
                                                  const AuthenticatedUser& caller, const NewChatRequest& body) {
  auto team = conf::parse::signed_number(body.team_id);
  if (!team) return tl::unexpected(RespError(http::status::bad_request, "Invalid team_id format. " + body.team_id));
  // Sessions are made only in a team the caller belongs to.
  if (!caller.system_admin && conf::config()->mode != conf::Mode::Local) {
    auto member = is_team_member(db, caller.user_id, *team);
    // A failed look-up passes on its own error, while a caller who is no member gets permission
    // denied.
    if (!member) return tl::unexpected(member.error());
    if (!*member) return tl::unexpected(response::permission_denied());
  }
  seaorm_db::entities::chat_sessions::ActiveModel a;
  a.team_id = *team;
  a.title = std::optional<std::string>(body.title);
  // Going through text converts between the two JSON types. Absent metadata dumps as "null" and is
  // handed over as a JSON null, not as an empty object.
  a.metadata = seaorm_db::pg::Json::parse(body.metadata.dump());
  a.is_active = true;
  a.created_by_user_id = caller.user_id;
  a.category = body.category;
  auto row = seaorm_db::entities::chat_sessions::Ops::insert(db, a);
  if (!row) return tl::unexpected(RespError(response::database_status(row.error()), row.error().display()));
  return response::success(NewChatResponse{row->id, row->title.value_or("")}, "Chat session created successfully.");
}

asio::awaitable<Response> handle(RequestContext& ctx) {
  auto caller = request::extractor::caller(ctx);
  if (!caller) co_return std::move(caller.error());
  auto body = request::extractor::strict_body<NewChatRequest>(ctx, read_request);
  if (!body) co_return std::move(body.error());
  auto work = [db = ctx.state->db, c = *caller, b = std::move(*body)] { return new_chat(db, c, b); };
  auto result = co_await blocking::run(work);
  co_return response::into_response(result);
}

}  // namespace

Route route() {
  Operation op;
  op.path = "/sessions/new";
  op.methods = {http::verb::post};
  op.operation = {
      {"summary", "Create a new chat session"},
      {"description",
       "# Arguments\n* `request` - The request body for the new chat session\n\n# Returns\n* `i64` - The ID of the new "
       "chat session"},
      {"operationId", "new_chat"},
      {"requestBody", {{"content", json_content("NewChatRequest")}, {"required", true}}},
      {"responses", {{"200", ok_response("NewChatResponse")}}},
  };
  // The required list repeats what the reader demands, so a change to one needs the other.
  // SessionCategory is registered here too because the category property refers to it by that
  // name.
  op.schemas = {{"NewChatRequest",
                 {{"type", "object"},
                  {"required", {"team_id", "category"}},
                  {"properties",
                   {{"team_id", {{"type", "string"}}},
                    {"title", {{"type", "string"}}},
                    {"category", {{"$ref", "#/components/schemas/SessionCategory"}}},
                    {"metadata", {{"type", {"object", "null"}}, {"additionalProperties", true}}}}}}},
                {"NewChatResponse",
                 {{"type", "object"},
                  {"required", {"id", "title"}},
                  {"properties", {{"id", {{"type", "string"}}}, {"title", {{"type", "string"}}}}}}},
                {"SessionCategory", seaorm_db::entities::openapi_schema<SessionCategory>()}};
  return {op, handle};
}

}  // namespace server::routers::chat::sessions_new
