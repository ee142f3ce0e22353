/*
 * Answers a GET that finds the note mapping for a source and note type, and creates one on request
 * when the lookup finds none. The query string is first checked for shape, then turned into typed
 * values, and only then does the lookup run on the blocking pool. A miss ends in a 404 or goes on
 * to create_new_mapping, depending on ensure_exits. Both success paths send the same message, so
 * the message does not tell a client whether the mapping is new.
 */
#include "access.hpp"
#include "blocking/pool.hpp"
#include "mapping.hpp"
#include "routes.hpp"
#include "server/app.hpp"
#include "server/fault.hpp"
#include "server/request/extractor.hpp"
#include "server/request/query.hpp"
#include "tracing/tracing.hpp"

namespace server::routers::note::collection {
namespace {

constexpr const char* kTarget = "server::routers::note::mapping";

using Mappings = seaorm_db::entities::note_mapping::Ops;
using MappingRow = seaorm_db::entities::note_mapping::Model;
using seaorm_db::query::permission::PermissionQuery;
using types::NoteQueryParam;

// Both ids stay as text here: to_param parses source_id, while team_id is parsed only in look_up.
struct NoteQuery {
  std::string source_id;
  types::NoteType note_type;
  bool ensure_exits = false;
  std::optional<std::string> team_id;
};

tl::expected<NoteQuery, Response> read_query(const RequestContext& ctx) {
  namespace q = request::query;
  auto query = q::QueryString::read(ctx, {"source_id", "note_type", "ensure_exits", "team_id"});
  if (!query) return tl::unexpected(std::move(query.error()));
  // These three must be present before the code below dereferences them; team_id is the one
  // optional key.
  for (const char* key : {"source_id", "note_type", "ensure_exits"}) {
    if (!query->text(key)) return tl::unexpected(q::rejection(std::string("missing field `") + key + "`"));
  }
  auto note_type = query->enumeration<types::NoteType>("note_type");
  if (!note_type) return tl::unexpected(std::move(note_type.error()));
  const std::string& ensure = *query->text("ensure_exits");
  // Only the exact lower-case words pass, so True or 1 is rejected instead of being read as a
  // flag.
  if (ensure != "true" && ensure != "false") {
    return tl::unexpected(q::rejection("provided string was not `true` or `false`"));
  }
  NoteQuery out{*query->text("source_id"), **note_type, ensure == "true", std::nullopt};
  if (const auto* team = query->text("team_id")) out.team_id = *team;
  return out;
}

tl::expected<NoteQueryParam, RespError> to_param(NoteQuery query) {
  // This runs before the id is parsed, so a request with both faults gets the team message. It
  // also guarantees the handler a team_id whenever it goes on to create a mapping.
  if (query.ensure_exits && !query.team_id) {
    return tl::unexpected(RespError(http::status::bad_request, "Team ID is required when ensure_exits is true"));
  }
  auto source = access::parse_id(query.source_id);
  if (!source) return tl::unexpected(source.error());
  return NoteQueryParam{std::move(query.team_id), *source, query.ensure_exits, query.note_type};
}

// The mapping of the source among those the caller may read, within the query's team
// when that is a number.
tl::expected<std::optional<MappingRow>, RespError> look_up(const seaorm_db::DatabaseConnection& db,
                                                           const AuthenticatedUser& user, const NoteQueryParam& q) {
  auto scope = PermissionQuery::search_scope(db, permission_caller(user));
  if (!scope) return tl::unexpected(RespError(http::status::internal_server_error, scope.error().display()));
  seaorm_db::pg::Params p;
  std::string where = "source_id = " + p.add(q.source_id) + " AND note_type = " + p.add(q.note_type);
  // A caller without full scope is held to the teams in its scope. With an empty team list ANY
  // matches nothing, so the lookup finds no row rather than failing.
  if (!scope->everything) where += " AND team_id = ANY(" + p.add(scope->team_ids) + ")";
  if (q.team_id) {
    // This narrows the scope condition and does not replace it: scope teams 3 and 5 with team_id 9
    // give no row.
    if (auto team = access::parse_id(*q.team_id)) where += " AND team_id = " + p.add(*team);
  }
  // If several mappings match, the one with the lowest id is taken, which keeps the choice stable
  // between calls.
  auto rows = Mappings::select(db, where, p, "ORDER BY id LIMIT 1");
  if (!rows) return tl::unexpected(access::database_error(rows.error()));
  if (rows->empty()) return std::optional<MappingRow>();
  return std::optional<MappingRow>(std::move(rows->front()));
}

asio::awaitable<Response> get_or_new_note_collection(RequestContext& ctx) {
  auto user = request::extractor::caller(ctx);
  if (!user) co_return std::move(user.error());
  auto query = read_query(ctx);
  if (!query) co_return std::move(query.error());
  auto param = to_param(std::move(*query));
  if (!param) co_return param.error().into_response();
  // The lambda works on copies, so param is still whole for the creation step after the await.
  auto find = [db = ctx.state->db, user = *user, q = *param] { return look_up(db, user, q); };
  auto found = co_await blocking::run(find);
  if (!found) co_return found.error().into_response();
  if (*found) co_return response::success(Mappings::to_json(**found), "Success query notes").into_response();
  if (!param->ensure_exits) {
    TRACE_FAILURE(kTarget, "Tracing Note collections not found");
    co_return RespError(http::status::not_found, "note collections not found").into_response();
  }
  // team_id holds a value here: to_param refused ensure_exits without one, and the branch above
  // returned when the flag was off.
  types::CreateNoteMappingRequest request{param->note_type, param->source_id, *param->team_id};
  auto creating = mapping::create_new_mapping(std::move(request), *user, ctx.state->db);
  auto created = co_await std::move(creating);
  if (!created) {
    TRACE_FAILURE(kTarget, "create new note collection error. {}", created.error().message());
    co_return created.error().into_response();
  }
  TRACE_INFO(kTarget, "new note mapping in get api successfully");
  co_return response::success(Mappings::to_json(*created), "Success query notes").into_response();
}

}  // namespace

Route route() {
  Operation op;
  op.path = "/collection/info";
  op.methods = {http::verb::get};
  op.operation = {
      {"summary", "Retrieve or create a new note mapping"},
      {"description",
       "# Parameters\n* `query` - Query parameters including `source_id` and `note_type`\n\n# Returns\n* "
       "`NoteMappingResponse` - Information about the note mapping\n\n# Responses\n* `200` - Note mapping retrieved "
       "successfully\n* `400` - Invalid request parameters\n* `404` - Note mapping not found"},
      {"operationId", "get_or_new_note_collection"},
      {"responses", {{"200", {{"description", "Note fetched successfully"}}}}},
  };
  return {op, get_or_new_note_collection};
}

}  // namespace server::routers::note::collection
