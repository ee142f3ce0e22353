/*
 * Creates a team and makes its creator the administrator. create_team resolves the caller, reads
 * the body through read_request and runs create_blocking with copies of both. create_blocking
 * validates the two texts, looks for a team of the same name by the same creator, and then writes
 * the team row and the membership in one transaction. A step marker set inside the transaction
 * lets the code after it tell which stage failed. The reply is assembled from the input, not read
 * back from the database.
 */
#include "blocking/pool.hpp"
#include "routes.hpp"
#include "server/app.hpp"
#include "server/fault.hpp"
#include "server/request/extractor.hpp"
#include "server/request/validation.hpp"
#include "server/routers/team/types.hpp"
#include "tracing/tracing.hpp"
#include "utils/str.hpp"

namespace server::routers::teams::new_ {
namespace {

constexpr const char* kTarget = "server::routers::teams::new";
namespace sj = ::utils::strict_json;
using types::CreateTeamResponse;

struct CreateTeamRequest {
  std::string name;
  std::string description;
};

// read_struct calls the lambda with a field's position in the list given to it, so index 0 is name
// and 1 is description. The field list, the error prefix and the assignment all rely on that order
// and have to change together. A value that is not a string in description, for example, gives an
// error starting with "description: ".
sj::Result<CreateTeamRequest> read_request(const sj::Value& value) {
  CreateTeamRequest r;
  auto ok = sj::read_struct(value, "CreateTeamRequest", {{"name"}, {"description"}},
                            [&](std::size_t i, const sj::Value& v) -> sj::Result<void> {
                              auto s = sj::read_string(v);
                              if (!s)
                                return tl::unexpected(std::string(i == 0 ? "name: " : "description: ") + s.error());
                              (i == 0 ? r.name : r.description) = std::move(*s);
                              return {};
                            });
  // r is filled through the lambda's reference capture, so it may be half written when a field
  // fails; it is returned only once the whole object has been read.
  if (!ok) return tl::unexpected(ok.error());
  return r;
}

RespError fail(http::status status, const std::string& text) { return RespError(status, text); }

response::HandlerResult<CreateTeamResponse> create_blocking(const seaorm_db::DatabaseConnection& db,
                                                            const AuthenticatedUser& caller,
                                                            const CreateTeamRequest& body) {
  // Both fields are checked before anything is returned, so one 400 reports the problems of name
  // and description together. The same limit of 3 applies to each.
  std::vector<request::validation::FieldFailures> failures;
  if (auto f = request::validation::validate_no_empty_string(body.name, 3)) failures.push_back({"name", {*f}});
  if (auto f = request::validation::validate_no_empty_string(body.description, 3))
    failures.push_back({"description", {*f}});
  if (!failures.empty()) {
    const std::string report = request::validation::report(failures);
    TRACE_FAILURE(kTarget, "Validation error: {}", report);
    return tl::unexpected(fail(http::status::bad_request, "Validation error: " + report));
  }
  TRACE_DEBUG(kTarget, "Create team request payload - name: {}, description: {}, created_by_user_id: {}", body.name,
              body.description, caller.user_id);
  TRACE_DEBUG(kTarget, "Checking if team name already exists: {}", body.name);
  seaorm_db::pg::Params p;
  // The name has to be unique per creator, not overall: a second "Platform" by the same user gives
  // 409, while another user may still create one.
  auto same = db.query(
      "SELECT 1 FROM teams WHERE name = " + p.add(body.name) + " AND created_by_user_id = " + p.add(caller.user_id), p);
  if (!same) {
    TRACE_FAILURE(kTarget, "Database error while checking team name existence: {}", same.error().display());
    return tl::unexpected(fail(http::status::internal_server_error, "Database error. " + same.error().display()));
  }
  if (same->rows() > 0) {
    TRACE_WARN(kTarget, "Team name '{}' already exists", body.name);
    return tl::unexpected(fail(http::status::conflict, "Team name duplicate error. " + body.name));
  }
  TRACE_DEBUG(kTarget, "Generating new team ID");
  // The id is generated here and not by the database, because the team row, the membership row and
  // the reply all need the same value.
  const std::int64_t id = ::utils::str::IdGenerator::generate_id();
  TRACE_DEBUG(kTarget, "Starting database transaction");
  // Records how far the transaction got. The lambda sets it just before each action, so after a
  // failure it names the action that was under way. It lives outside the lambda because the switch
  // below reads it once the transaction is over.
  enum class Step { Begin, Team, Member, Commit } step = Step::Begin;
  // Both writes belong together: check_team_permissions admits only users with an active
  // membership, so a team stored without its creator's row would admit nobody.
  auto done = db.transaction<bool>([&](seaorm_db::Session& s) -> tl::expected<bool, seaorm_db::DbErr> {
    step = Step::Team;
    TRACE_DEBUG(kTarget, "Creating new team with ID: {}", id);
    seaorm_db::entities::teams::ActiveModel team;
    team.id = id;
    team.name = body.name;
    // The description column can be null, hence the optional; a team created here has a text that
    // passed validation.
    team.description = std::optional<std::string>(body.description);
    team.created_by_user_id = caller.user_id;
    team.is_default = false;
    if (auto r = seaorm_db::entities::teams::Ops::insert(s, team); !r) return tl::unexpected(r.error());
    step = Step::Member;
    // The id is new, so there is no earlier membership to conflict with and the upsert acts as a
    // plain insert.
    if (auto r = types::upsert_membership(s, caller.user_id, id, {types::Role::SystemAdministrator}); !r)
      return tl::unexpected(r.error());
    // Set before returning true, so a failure reported after the callback succeeded is put down to
    // the commit.
    step = Step::Commit;
    TRACE_DEBUG(kTarget, "Committing transaction");
    return true;
  });
  if (!done) {
    const std::string text = done.error().display();
    // Begin means the lambda never ran, as its first statement moves the marker on. If the insert
    // of the team fails, the marker is Team and the client gets "Create team error."; a failed
    // start or commit gives "Database error." instead. All four cases answer 500, and the log line
    // tells them apart.
    switch (step) {
      case Step::Begin:
        TRACE_FAILURE(kTarget, "Failed to start transaction: {}", text);
        return tl::unexpected(fail(http::status::internal_server_error, "Database error. " + text));
      case Step::Team:
        TRACE_FAILURE(kTarget, "Failed to create team: {}", text);
        return tl::unexpected(fail(http::status::internal_server_error, "Create team error. " + text));
      case Step::Member:
        TRACE_FAILURE(kTarget, "Failed to add the creator to the new team: {}", text);
        return tl::unexpected(fail(http::status::internal_server_error, "Create team error. " + text));
      case Step::Commit:
        TRACE_FAILURE(kTarget, "Failed to commit transaction: {}", text);
        return tl::unexpected(fail(http::status::internal_server_error, "Database error. " + text));
    }
  }
  // The fields are set by position, in the order from_model in types.cpp uses too. Both timestamps
  // are fresh now() values, so they can differ slightly from what a later listing shows.
  CreateTeamResponse reply{
      id, body.name, body.description, caller.user_id, false, seaorm_db::now().utc(), seaorm_db::now().utc()};
  TRACE_INFO(kTarget, "Successfully created team with ID: {}", id);
  return response::success(std::move(reply), "Team created successfully");
}

asio::awaitable<Response> create_team(RequestContext& ctx) {
  auto caller = request::extractor::caller(ctx);
  if (!caller) co_return std::move(caller.error());
  auto body = request::extractor::plain_strict_body<CreateTeamRequest>(ctx, read_request);
  if (!body) co_return std::move(body.error());
  // The body is moved into the lambda since it is not used here again, while the caller is copied.
  auto work = [db = ctx.state->db, c = *caller, b = std::move(*body)] { return create_blocking(db, c, b); };
  auto result = co_await blocking::run(work);
  co_return response::into_response(result);
}

}  // namespace

Route route() {
  Operation op;
  op.path = "/new";
  op.methods = {http::verb::post};
  op.operation = {
      {"summary", "Create a new team"},
      {"description",
       "This endpoint allows for the creation of a new team.\n\nIt expects a JSON payload with the team's name and "
       "description. The name must be at least 3 characters long. If the team already exists, a `409 Conflict` status "
       "is returned; on success, a `200 OK` status with the team's details.\n\n# Arguments\n\n* `payload` - The "
       "validated JSON payload\n\n# Returns\n\nA response with the created team"},
      {"operationId", "create_team"},
      {"requestBody", {{"content", json_content("CreateTeamRequest")}, {"required", true}}},
      {"responses", {{"200", ok_response("CreateTeamResponse")}}},
  };
  // Only the request and the response need entries, because neither refers to a further schema by
  // name here.
  op.schemas = {
      {"CreateTeamRequest",
       {{"type", "object"},
        {"description", "Request payload for creating a new team"},
        {"required", {"name", "description"}},
        {"properties",
         {{"name",
           {{"type", "string"}, {"description", "The name of the team, must be at least 3 non-whitespace characters"}}},
          {"description", {{"type", "string"}, {"description", "The description of the team"}}}}}}},
      {"CreateTeamResponse", CreateTeamResponse::schema()}};
  return {op, create_team};
}

}  // namespace server::routers::teams::new_
