/*
 * Carries out user sign-up behind a POST route. `route` pairs the OpenAPI description with
 * `create_user`, which parses the JSON body strictly and passes owned copies of the state and
 * credentials to `create_blocking` through the blocking pool. There the input is validated, the
 * name looked up, and the ids and password hash prepared before one transaction writes the user, a
 * default team and the membership that joins them. A failure comes back as a `RespError` whose
 * status and leading phrase tell its kind, and `into_response` turns either outcome into the HTTP
 * reply.
 */
#include "blocking/pool.hpp"
#include "conf/config.hpp"
#include "routes.hpp"
#include "seaorm_db/entities/teams.hpp"
#include "seaorm_db/entities/users.hpp"
#include "seaorm_db/query/users.hpp"
#include "server/app.hpp"
#include "server/fault.hpp"
#include "server/request/extractor.hpp"
#include "server/routers/team/types.hpp"
#include "server/routers/user/types.hpp"
#include "server/utils/str_utils.hpp"
#include "tracing/tracing.hpp"
#include "utils/str.hpp"

namespace server::routers::users::new_ {
namespace {

constexpr const char* kTarget = "server::routers::users::new";
using types::CreateUserResponse;
using types::Credentials;

// `phrase` must bring its own closing punctuation and space, because `text` is appended directly:
// "Username duplicate error. " and "alice" give "Username duplicate error. alice".
RespError error(http::status status, const char* phrase, const std::string& text) {
  return RespError(status, std::string(phrase) + text);
}

response::HandlerResult<CreateUserResponse> create_blocking(const AppState& state, const Credentials& c) {
  // Failures are gathered rather than returned one by one, so a single 400 reports them together.
  // A 73-byte password that also holds a NUL adds two entries for `password`. The length limit
  // counts bytes, not characters: 40 two-byte UTF-8 characters make 80 bytes and are refused.
  auto failures = types::validate_credentials(c);
  // bcrypt reads a password up to its first NUL: such a password is refused, never cut.
  if (c.password.find('\0') != std::string::npos) {
    failures.push_back({"password", {{"password must not contain a NUL character", {}}}});
  }
  // Nor is a password longer than bcrypt reads.
  if (c.password.size() > 72) failures.push_back({"password", {{"password must be at most 72 bytes", {}}}});
  if (!failures.empty()) {
    const std::string report = request::validation::report(failures);
    TRACE_WARN(kTarget, "Validation failed for user creation: {}", report);
    return tl::unexpected(error(http::status::bad_request, "Validation error. ", report));
  }
  const std::string& name = c.name;
  TRACE_INFO(kTarget, "Starting user creation process for username: {}", name);
  TRACE_DEBUG(kTarget, "Checking if username {} already exists", name);
  auto existing = seaorm_db::query::users::UserQuery::select_by_name(state.db, name);
  // Two layers are tested: the outer one says whether the query ran, the inner one whether it
  // found a row. Folding them together would report a database failure as a taken or a free name.
  if (!existing) {
    TRACE_FAILURE(kTarget, "Database error while checking username existence: {}", existing.error().display());
    return tl::unexpected(error(http::status::internal_server_error, "Database error. ", existing.error().display()));
  }
  if (*existing) {
    TRACE_WARN(kTarget, "Username {} already exists", name);
    return tl::unexpected(error(http::status::conflict, "Username duplicate error. ", name));
  }
  TRACE_DEBUG(kTarget, "Generating user ID and hashing password");
  // Both ids are made before any row is written, so the team can name its creator, the membership
  // can join the two, and the reply can carry the user id without reading anything back.
  const std::int64_t user_id = ::utils::str::IdGenerator::generate_id();
  const std::int64_t team_id = ::utils::str::IdGenerator::generate_id();
  TRACE_DEBUG(kTarget, "Generated user_id: {}, team_id: {}", user_id, team_id);
  // bcrypt is slow on purpose, so the hash is made before the transaction opens and does not
  // lengthen it.
  auto hash = utils::str_utils::hash_password(c.password);
  if (!hash) {
    TRACE_FAILURE(kTarget, "Failed to hash the password: {}", hash.error());
    return tl::unexpected(error(http::status::internal_server_error, "Create user error. ", hash.error()));
  }
  // Read once and used for both the stored flag and the reply, so the two agree even if the
  // configuration changes in between.
  const bool local = conf::config()->mode == conf::Mode::Local;

  // The transaction reports just a database error, so `step` records how far the work got. The
  // lambda captures it by reference and advances it before each stage. If it is still `Begin`
  // afterwards, the lambda never ran; if it is `Commit`, the lambda had finished its writes and
  // the failure came later. A new write needs its own step, or its errors are reported under the
  // previous one.
  enum class Step { Begin, User, Team, Member, Commit } step = Step::Begin;
  TRACE_DEBUG(kTarget, "Starting database transaction");
  auto done = state.db.transaction<bool>([&](seaorm_db::Session& s) -> tl::expected<bool, seaorm_db::DbErr> {
    step = Step::User;
    TRACE_DEBUG(kTarget, "Creating user record for {}", name);
    seaorm_db::entities::users::ActiveModel user;
    user.id = user_id;
    user.name = std::optional<std::string>(name);
    user.password = std::optional<std::string>(*hash);
    // Outside local mode the field is left unset instead of being written as false.
    if (local) user.system_admin = true;
    if (auto r = seaorm_db::entities::users::Ops::insert(s, user); !r) return tl::unexpected(r.error());
    step = Step::Team;
    TRACE_DEBUG(kTarget, "Creating default team for user {}", name);
    seaorm_db::entities::teams::ActiveModel team;
    team.id = team_id;
    team.name = std::string("default");
    team.description = std::optional<std::string>("default team");
    team.created_by_user_id = user_id;
    team.is_default = true;
    if (auto r = seaorm_db::entities::teams::Ops::insert(s, team); !r) return tl::unexpected(r.error());
    step = Step::Member;
    TRACE_DEBUG(kTarget, "Adding user {} to default team", name);
    // Goes through the same session `s`, so the membership belongs to the transaction. The role is
    // held in the user's own default team and is separate from the `system_admin` flag set above.
    if (auto r = teams::types::upsert_membership(s, user_id, team_id, {seaorm_db::entities::Role::SystemAdministrator});
        !r)
      return tl::unexpected(r.error());
    step = Step::Commit;
    TRACE_DEBUG(kTarget, "Committing transaction");
    return true;
  });
  if (!done) {
    const std::string text = done.error().display();
    switch (step) {
      case Step::Begin:
        TRACE_FAILURE(kTarget, "Failed to start transaction: {}", text);
        return tl::unexpected(error(http::status::internal_server_error, "Database error. ", text));
      case Step::User:
        TRACE_FAILURE(kTarget, "Failed to create user: {}", text);
        return tl::unexpected(error(http::status::internal_server_error, "Create user error. ", text));
      case Step::Team:
        TRACE_FAILURE(kTarget, "Failed to create default team: {}", text);
        return tl::unexpected(error(http::status::internal_server_error, "Create team error. ", text));
      case Step::Member:
        TRACE_FAILURE(kTarget, "Failed to add user to default team: {}", text);
        return tl::unexpected(error(http::status::internal_server_error, "Create team error. ", text));
      case Step::Commit:
        TRACE_FAILURE(kTarget, "Failed to commit transaction: {}", text);
        return tl::unexpected(error(http::status::internal_server_error, "Database error. ", text));
    }
  }
  // Built from the values at hand, not from the stored row; both times are read from the clock at
  // this point.
  CreateUserResponse reply{user_id, name, local, seaorm_db::now().utc(), seaorm_db::now().utc()};
  TRACE_INFO(kTarget, "Successfully created user: {}", name);
  return response::success(std::move(reply), "User created successfully");
}

asio::awaitable<Response> create_user(RequestContext& ctx) {
  // `read_credentials` takes the struct name as a parameter, so the lambda supplies the one that
  // belongs to this route. On failure the error is already a finished response.
  auto body = request::extractor::plain_strict_body<Credentials>(
      ctx, [](const ::utils::strict_json::Value& v) { return types::read_credentials(v, "CreateUserRequest"); });
  if (!body) co_return std::move(body.error());
  // The closure owns its copies, so the work does not depend on `ctx` or `body` while it runs on
  // the pool. Hashing and database calls would otherwise hold up the thread that drives this
  // coroutine.
  auto work = [state = *ctx.state, c = std::move(*body)] { return create_blocking(state, c); };
  auto result = co_await blocking::run(work);
  co_return response::into_response(result);
}

}  // namespace

Route route() {
  Operation op;
  op.path = "/new";
  op.methods = {http::verb::post};
  op.operation = {
      {"summary", "Create a new user"},
      {"description",
       "Creates a new user from a JSON payload holding the user's name and password.\n\n"
       "The name must hold at least 5 non-whitespace characters and the password at least 6 characters. "
       "The user gets a default team of their own.\n\n"
       "A name that is taken already gives `409 Conflict`; invalid input gives `400 Bad Request`; success gives "
       "`200 OK` with the created user."},
      {"operationId", "create_user"},
      {"requestBody", {{"content", json_content("CreateUserRequest")}, {"required", true}}},
      {"responses", {{"200", ok_response("CreateUserResponse")}}},
  };
  // The keys must equal the names given to `json_content` and `ok_response` above, which refer to
  // these schemas by name.
  op.schemas = {{"CreateUserRequest",
                 types::credentials_schema("Request payload for creating a new user",
                                           "The name of the user, must be at least 5 non-whitespace characters",
                                           "The password of the user, must be at least 6 characters long")},
                {"CreateUserResponse", CreateUserResponse::schema()}};
  return {op, create_user};
}

}  // namespace server::routers::users::new_
