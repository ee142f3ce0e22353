/*
 * Finds the chat session that ties a document to a team, or inserts one when none is there. handle
 * reads caller and body and runs get_or_create through blocking::run; that function parses the
 * ids, confirms that both rows exist, checks access, and only then looks up or creates the
 * session. Since access is settled before the lookup, a refused caller does not learn whether a
 * session exists.
 */
#include "blocking/pool.hpp"
#include "conf/config.hpp"
#include "conf/value_parsers.hpp"
#include "routes.hpp"
#include "seaorm_db/entities/chat_sessions.hpp"
#include "seaorm_db/query/permission.hpp"
#include "server/app.hpp"
#include "server/fault.hpp"
#include "server/request/extractor.hpp"
#include "tracing/tracing.hpp"

namespace server::routers::chat::doc_session {
namespace {

namespace sj = ::utils::strict_json;
using Sessions = seaorm_db::entities::chat_sessions::Ops;
using J = nlohmann::ordered_json;
constexpr const char* kTarget = "server::routers::chat::doc_session";

// Both ids travel as decimal strings; get_or_create turns them into numbers, so text that is no
// number passes read_request and is refused there.
struct DocSession {
  std::string doc_id;
  std::string team_id;
};

sj::Result<DocSession> read_request(const sj::Value& value) {
  DocSession r;
  auto ok = sj::read_struct(value, "DocSession", {{"doc_id"}, {"team_id"}},
                            [&](std::size_t i, const sj::Value& v) -> sj::Result<void> {
                              // The index follows the field list above: 0 is doc_id and 1 is
                              // team_id. Reordering that list would swap the two values.
                              auto s = sj::read_string(v);
                              if (!s) return tl::unexpected(std::string(i == 0 ? "doc_id: " : "team_id: ") + s.error());
                              (i == 0 ? r.doc_id : r.team_id) = std::move(*s);
                              return {};
                            });
  if (!ok) return tl::unexpected(ok.error());
  return r;
}

// The precise reason goes to the log only; the client gets the same short text for each of these
// cases.
RespError bad_request(const char* line) {
  TRACE_FAILURE(kTarget, "{}", line);
  return RespError(http::status::bad_request, "Bad request.");
}

// The one session of a document in a team, made on first use. Only an active member of
// the team who may read the document, whose knowledge base belongs to that team, gets it.
response::HandlerResult<J> get_or_create(const seaorm_db::DatabaseConnection& db, const AuthenticatedUser& caller,
                                         const DocSession& body) {
  const auto internal = [](const auto& e) { return RespError(http::status::internal_server_error, e.display()); };
  auto doc = conf::parse::signed_number(body.doc_id);
  if (!doc) return tl::unexpected(bad_request("request for get_or_create doc_session error, doc_id not a i64"));
  auto team = conf::parse::signed_number(body.team_id);
  if (!team) return tl::unexpected(bad_request("request for get_or_create doc_session error, team_id a i64"));
  seaorm_db::pg::Params d;
  // The inner join also drops a document whose knowledge base row is missing, which is then
  // treated as a nonexistent document. The team selected here is compared further down.
  auto document = db.query(
      "SELECT kb.team_id FROM knowledge_documents d JOIN knowledge_base kb ON kb.id = d.knowledge_base_id"
      " WHERE d.id = " +
          d.add(*doc),
      d);
  if (!document) return tl::unexpected(internal(document.error()));
  if (document->rows() == 0)
    return tl::unexpected(bad_request("request for get_or_create doc_session error, doc id is not exits"));
  seaorm_db::pg::Params t;
  // Checked for administrators too, since it precedes the access block and a new session would
  // carry this team id.
  auto team_row = db.query("SELECT id FROM teams WHERE id = " + t.add(*team), t);
  if (!team_row) return tl::unexpected(internal(team_row.error()));
  if (team_row->rows() == 0)
    return tl::unexpected(bad_request("request for get_or_create doc_session error, team id is not exits"));
  // Administrators and local mode skip membership, document permission and the team match
  // together.
  if (!caller.system_admin && conf::config()->mode != conf::Mode::Local) {
    auto member = is_team_member(db, caller.user_id, *team);
    if (!member) return tl::unexpected(member.error());
    namespace perm = seaorm_db::query::permission;
    auto readable = perm::PermissionQuery::document_permission(db, {caller.user_id, false, false}, *doc);
    if (!readable) return tl::unexpected(internal(readable.error()));
    // A team id that cannot be read falls back to a different number, for instance 8 when team 7
    // was asked for, so it counts as a mismatch.
    const bool same_team = document->row(0).get<std::int64_t>(0).value_or(*team + 1) == *team;
    // The three conditions share one answer, so the caller is not told which one failed.
    if (!*member || !perm::readable(*readable) || !same_team) return tl::unexpected(response::permission_denied());
  }
  seaorm_db::pg::Params s;
  // The user is not part of the key: members of the team share the session, whoever created it.
  auto existing = db.query("SELECT " + Sessions::select_list() + " FROM chat_sessions WHERE doc_id = " + s.add(*doc) +
                               " AND team_id = " + s.add(*team) + " LIMIT 1",
                           s);
  if (!existing) return tl::unexpected(internal(existing.error()));
  if (existing->rows() > 0) {
    auto row = Sessions::from_row(existing->row(0));
    if (!row) return tl::unexpected(internal(row.error()));
    return response::success(Sessions::to_json(*row), "Get Doc ChatSession successfully");
  }
  TRACE_INFO(kTarget, "try to create a new chat_session for doc {}", *doc);
  // The caller becomes the session's creator, to whom auth_check grants ReadWrite whatever the
  // team role.
  seaorm_db::entities::chat_sessions::ActiveModel a;
  a.team_id = *team;
  a.doc_id = std::optional<std::int64_t>(*doc);
  a.is_active = true;
  a.created_by_user_id = caller.user_id;
  a.category = seaorm_db::entities::SessionCategory::Chat;
  auto made = Sessions::insert(db, a);
  if (!made) return tl::unexpected(internal(made.error()));
  TRACE_INFO(kTarget, "create a new chat_session for doc {}, team {} done.", *doc, *team);
  return response::success(Sessions::to_json(*made), "Create Doc ChatSession successfully");
}

asio::awaitable<Response> handle(RequestContext& ctx) {
  auto caller = request::extractor::caller(ctx);
  if (!caller) co_return std::move(caller.error());
  auto body = request::extractor::plain_strict_body<DocSession>(ctx, read_request);
  if (!body) co_return std::move(body.error());
  // The captures are values, so the work does not depend on this coroutine's locals.
  auto work = [db = ctx.state->db, c = *caller, b = std::move(*body)] { return get_or_create(db, c, b); };
  auto result = co_await blocking::run(work);
  co_return response::into_response(result);
}

}  // namespace

Route route() {
  Operation op;
  op.path = "/sessions/doc";
  op.methods = {http::verb::post};
  op.operation = {
      {"operationId", "get_or_create"},
      {"requestBody", {{"content", {{"application/json", {{"schema", OpenApiJson::object()}}}}}}},
      {"responses", {{"200", {{"description", ""}, {"content", json_content("DocSession")}}}}},
  };
  op.schemas = {{"DocSession",
                 {{"type", "object"},
                  {"required", {"doc_id", "team_id"}},
                  {"properties", {{"doc_id", {{"type", "string"}}}, {"team_id", {{"type", "string"}}}}}}}};
  return {op, handle};
}

}  // namespace server::routers::chat::doc_session
