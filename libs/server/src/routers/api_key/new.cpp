/*
 * Serves the creation of API keys. The request body is read strictly in the coroutine, and the
 * blocking job then works through a fixed chain: name rule, target user, team id, team existence,
 * team membership, duplicate name, insert. Any step that fails returns at once, so nothing is
 * written unless all the checks before the insert have passed. The new key's text is generated in
 * the job, stored as a digest and a sealed copy, and returned to the caller in the reply.
 */
#include "blocking/pool.hpp"
#include "conf/value_parsers.hpp"
#include "routes.hpp"
#include "seaorm_db/entities/teams.hpp"
#include "server/app.hpp"
#include "server/fault.hpp"
#include "server/request/extractor.hpp"
#include "server/routers/api_key/types.hpp"
#include "server/utils/str_utils.hpp"
#include "tracing/tracing.hpp"
#include "utils/str.hpp"

namespace server::routers::api_keys::new_ {
namespace {

constexpr const char* kTarget = "server::routers::api_keys::new";
namespace sj = ::utils::strict_json;
using types::CreateApiKeyResponse;

// Both ids stay text here and are parsed in create_blocking, where a bad one becomes a 400. An
// empty user_id means the key is for the caller.
struct CreateApiKeyRequest {
  std::string name;
  std::string team_id;
  std::optional<std::string> user_id;
};

// read_struct calls the lambda with a field's index in the list passed to it: 0 is name, 1 is
// team_id, 2 is user_id. That list, kNames and the branches must keep the same order, or values
// would land in the wrong member.
sj::Result<CreateApiKeyRequest> read_request(const sj::Value& value) {
  CreateApiKeyRequest r;
  auto ok = sj::read_struct(value, "CreateApiKeyRequest", {{"name"}, {"team_id"}, {"user_id", true}},
                            [&](std::size_t i, const sj::Value& v) -> sj::Result<void> {
                              static constexpr const char* kNames[] = {"name", "team_id", "user_id"};
                              // An explicit null for user_id leaves the optional empty, the same
                              // as leaving the field out. For name and team_id a null goes on to
                              // read_string like any other value.
                              if (i == 2 && v.is_null()) return {};
                              auto s = sj::read_string(v);
                              // Puts the field name before the reader's message, so the client can
                              // tell which of the three values was refused.
                              if (!s) return tl::unexpected(std::string(kNames[i]) + ": " + s.error());
                              if (i == 0) r.name = std::move(*s);
                              else if (i == 1) r.team_id = std::move(*s);
                              else r.user_id = std::move(*s);
                              return {};
                            });
  if (!ok) return tl::unexpected(ok.error());
  return r;
}

RespError fail(http::status status, const std::string& text) { return RespError(status, text); }

response::HandlerResult<CreateApiKeyResponse> create_blocking(const AppState& state, const AuthenticatedUser& caller,
                                                              const CreateApiKeyRequest& body) {
  // Runs before any query, so a name that is too short costs no database work.
  if (auto failure = validate_key_name(body.name)) {
    const std::string report = request::validation::report({{"name", {*failure}}});
    TRACE_FAILURE(kTarget, "Validation error: {}", report);
    return tl::unexpected(fail(http::status::bad_request, "Validation error: " + report));
  }
  std::int64_t target = caller.user_id;
  if (body.user_id) {
    auto parsed = conf::parse::signed_number(*body.user_id);
    if (!parsed) {
      TRACE_FAILURE(kTarget, "Failed to parse requested user ID: {}", parsed.error());
      return tl::unexpected(fail(http::status::bad_request, "User id parse error. " + parsed.error()));
    }
    // A caller without system_admin may name only itself: user 7 sending "7" passes, sending "8"
    // gets 403. An admin may name another user, but that user must still pass the membership check
    // below.
    if (!caller.system_admin && *parsed != caller.user_id) {
      return tl::unexpected(fail(http::status::forbidden, "Insufficient permissions"));
    }
    target = *parsed;
  }
  TRACE_INFO(kTarget, "Creating new API key with name: {}, team_id: {}, for user_id: {}", body.name, body.team_id,
             target);
  auto team_id = conf::parse::signed_number(body.team_id);
  if (!team_id) {
    TRACE_FAILURE(kTarget, "Failed to parse team ID '{}': {}", body.team_id, team_id.error());
    return tl::unexpected(fail(http::status::bad_request, "Team id parse error. " + team_id.error()));
  }
  // Each statement in this function has a Params object of its own, so the values of one query do
  // not mix with those of the next.
  seaorm_db::pg::Params tp;
  auto team = seaorm_db::entities::teams::Ops::select(state.db, "id = " + tp.add(*team_id), tp, "LIMIT 1");
  if (!team) {
    TRACE_FAILURE(kTarget, "Database error while checking team existence: {}", team.error().display());
    return tl::unexpected(fail(http::status::internal_server_error, "Database error. " + team.error().display()));
  }
  // An unknown team answers with 403, the same status as a missing membership, but with a
  // different message.
  if (team->empty()) {
    TRACE_WARN(kTarget, "Team with ID {} does not exist", *team_id);
    return tl::unexpected(fail(http::status::forbidden, "Team not found"));
  }
  // A key for someone else's use is made only in a team that person belongs to.
  seaorm_db::pg::Params mp;
  // Tests the target user and not the caller, and runs for every creation, including one for the
  // caller itself. An inactive membership yields no row and so counts as no membership; being an
  // admin gives no way past it.
  auto member = state.db.query("SELECT 1 FROM team_users WHERE user_id = " + mp.add(target) +
                                   " AND team_id = " + mp.add(*team_id) + " AND is_active",
                               mp);
  if (!member) {
    TRACE_FAILURE(kTarget, "Database error while checking team membership: {}", member.error().display());
    return tl::unexpected(fail(http::status::internal_server_error, "Database error. " + member.error().display()));
  }
  if (member->rows() == 0) return tl::unexpected(fail(http::status::forbidden, "Insufficient permissions"));
  TRACE_DEBUG(kTarget, "Checking for existing API key with name: {} for user: {}", body.name, target);
  seaorm_db::pg::Params dp;
  // Catches a name the target user already has before a key is generated. It does not replace the
  // database's own constraint: a concurrent request can insert between this query and the insert,
  // which is why the insert error is examined for a taken name as well.
  auto duplicate = state.db.query(
      "SELECT 1 FROM api_keys WHERE name = " + dp.add(body.name) + " AND user_id = " + dp.add(target) + " LIMIT 1", dp);
  if (!duplicate) {
    TRACE_FAILURE(kTarget, "Database error while checking existing API key: {}", duplicate.error().display());
    return tl::unexpected(fail(http::status::internal_server_error, "Database error. " + duplicate.error().display()));
  }
  if (duplicate->rows() > 0) {
    TRACE_WARN(kTarget, "API key with name '{}' already exists for user {}", body.name, target);
    return tl::unexpected(fail(http::status::conflict, "API key name duplicate error. " + body.name));
  }
  // The id is made here and not by the database, so the log lines and the reply can use it without
  // reading the row back.
  const std::int64_t id = ::utils::str::IdGenerator::generate_id();
  // The plain text lives only in this local and in the reply. The row gets two values derived from
  // it, so both must be computed from this same string.
  const std::string key = utils::str_utils::generate_secure_token();
  TRACE_DEBUG(kTarget, "Inserting new API key with ID: {}", id);
  seaorm_db::entities::api_keys::ActiveModel a;
  a.id = id;
  a.user_id = target;
  a.team_id = *team_id;
  a.name = body.name;
  // The api_key column holds the digest, not the key text.
  a.api_key = state.keys->digest(key);
  // from_model later opens this sealed copy to show the key again; a row without one is shown with
  // an empty api_key.
  a.api_key_enc = std::optional<std::string>(state.keys->seal(key));
  a.is_active = true;
  a.created_at = seaorm_db::now();
  a.updated_at = seaorm_db::now();
  if (auto r = seaorm_db::entities::api_keys::Ops::insert(state.db, a); !r) {
    // A refusal by the unique name constraint becomes a 409 like the check above; name_taken
    // returns nothing for other errors, which then fall through to the 500.
    if (auto taken = types::name_taken(r.error(), body.name)) return tl::unexpected(std::move(*taken));
    TRACE_FAILURE(kTarget, "Failed to create API key in database: {}", r.error().display());
    return tl::unexpected(fail(http::status::internal_server_error, "Create API key error. " + r.error().display()));
  }
  TRACE_INFO(kTarget, "Successfully created API key with ID: {}", id);
  // Filled by position, so the order must follow the members of CreateApiKeyResponse. The two
  // empty values are expires_at and last_used_at: creation sets no expiry, and the key has not
  // been used yet.
  CreateApiKeyResponse reply{std::to_string(id),
                             body.name,
                             key,
                             body.team_id,
                             std::to_string(target),
                             true,
                             std::nullopt,
                             std::nullopt,
                             seaorm_db::now().utc(),
                             seaorm_db::now().utc()};
  return response::success(std::move(reply), "API key created successfully");
}

asio::awaitable<Response> create_api_key(RequestContext& ctx) {
  auto caller = request::extractor::caller(ctx);
  if (!caller) co_return std::move(caller.error());
  // read_request is passed in as the reader for the body; if it is refused, the error is returned
  // as the response and no blocking job starts.
  auto body = request::extractor::plain_strict_body<CreateApiKeyRequest>(ctx, read_request);
  if (!body) co_return std::move(body.error());
  // The body is moved into the job because the coroutine does not need it again; state and caller
  // are copied.
  auto work = [state = *ctx.state, c = *caller, b = std::move(*body)] { return create_blocking(state, c, b); };
  auto result = co_await blocking::run(work);
  co_return response::into_response(result);
}

}  // namespace

Route route() {
  Operation op;
  op.path = "/new";
  op.methods = {http::verb::post};
  op.operation = {
      {"summary", "Create a new API key"},
      {"description",
       "This endpoint allows for the creation of a new API key.\n\nIt expects a JSON payload with the key's name and "
       "its team. The name must be at least 3 characters long. If a key with the same name already exists for the "
       "user, a `409 Conflict` status is returned. On success, a `200 OK` status is returned with the key's details, "
       "including the generated token.\n\n# Arguments\n\n* `payload` - The validated JSON payload\n\n# Returns\n\n"
       "A response indicating the result of the creation"},
      {"operationId", "create_api_key"},
      {"requestBody", {{"content", json_content("CreateApiKeyRequest")}, {"required", true}}},
      {"responses", {{"200", ok_response("CreateApiKeyResponse")}}},
  };
  // Describes the body that read_request accepts and has to be changed along with it: name and
  // team_id are required, user_id may be null or absent.
  op.schemas = {
      {"CreateApiKeyRequest",
       {{"type", "object"},
        {"description", "Request payload for creating a new API key"},
        {"required", {"name", "team_id"}},
        {"properties",
         {{"name",
           {{"type", "string"}, {"description", "The name of the API key, must be at least 3 characters long"}}},
          {"team_id", {{"type", "string"}, {"description", "The related team id of the API key"}}},
          {"user_id",
           {{"type", {"string", "null"}},
            {"description", "The user id of the API key creator\nTODO: Get from auth context"}}}}}}},
      {"CreateApiKeyResponse", CreateApiKeyResponse::schema()}};
  return {op, create_api_key};
}

}  // namespace server::routers::api_keys::new_
