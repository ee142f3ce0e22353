/*
 * Checks a name and password and answers with the user's record plus an API key. The blocking job
 * validates the input, verifies the stored bcrypt hash and then looks for a key it can hand out.
 * If there is none, it creates one in the user's default team under a per-user lock and runs the
 * same lookup again. Keys are stored as a digest and a sealed copy, and the sealed copy is what
 * lets a later login return the same key.
 */
#include "blocking/pool.hpp"
#include "routes.hpp"
#include "seaorm_db/entities/api_keys.hpp"
#include "seaorm_db/query/users.hpp"
#include "server/app.hpp"
#include "server/fault.hpp"
#include "server/request/extractor.hpp"
#include "server/routers/user/types.hpp"
#include "server/utils/str_utils.hpp"
#include "tracing/tracing.hpp"
#include "utils/str.hpp"

namespace server::routers::users::login {
namespace {

constexpr const char* kTarget = "server::routers::users::login";
using Keys = seaorm_db::entities::api_keys::Ops;
using types::CreateUserResponse;
using types::Credentials;

struct LoginResponse {
  CreateUserResponse user;
  std::string api_key;
};

// The key sits beside the user's fields in one flat object, not in a nested one. The first
// assignment replaces the whole of `j`, so the key has to be added after it.
void to_json(nlohmann::ordered_json& j, const LoginResponse& r) {
  j = r.user;
  j["api_key"] = r.api_key;
}

// An unknown name, an unusable hash and a wrong password all get this same text and status, so the
// reply does not tell them apart; the log does. The status is passed in only where the team lookup
// breaks.
RespError authentication_failed(http::status status = http::status::unauthorized) {
  return RespError(status, "Authentication failed");
}
RespError key_fetch_failed() { return RespError(http::status::internal_server_error, "API key fetch error"); }

// The first usable key (active, unexpired, in a default team) whose sealed copy opens.
// A key whose copy does not open is never handed out.
template <class Conn>
tl::expected<std::optional<std::string>, std::string> usable_key(Conn& db, const KeySeal& seal, std::int64_t user_id) {
  // `Conn` is the plain connection in `login_blocking` and the transaction's session in
  // `create_key`, where the lookup has to run in the transaction that holds the lock.
  seaorm_db::pg::Params p;
  // A NULL expiry means the key does not expire. Ordering by id makes repeated logins return the
  // same key as long as it stays usable.
  auto rows = Keys::select(db,
                           "user_id = " + p.add(user_id) +
                               " AND is_active AND (expires_at IS NULL OR expires_at > now()) AND team_id IN "
                               "(SELECT id FROM teams WHERE is_default)",
                           p, "ORDER BY id");
  if (!rows) return tl::unexpected(rows.error().display());
  for (const auto& row : *rows) {
    // A row without a sealed copy counts the same as one that does not open: it is logged and the
    // next row is tried.
    auto key = row.api_key_enc ? seal.open(*row.api_key_enc) : std::nullopt;
    if (key) return key;
    TRACE_WARN(kTarget, "[login] API key {} has no readable sealed copy; not handed out", row.id);
  }
  // Finding no key is a success with an empty optional; the error side is kept for a failed query.
  return std::optional<std::string>();
}

// Makes a key in the user's own default team, unless a concurrent login of the same user
// has just made one: both run under one lock per user, and the loser hands out the
// winner's key. The key is named "default", or "default-<id>" when the team holds a key
// of that name already (a switched-off or expired one). The error is the database's text.
tl::expected<std::optional<std::string>, std::string> create_key(const AppState& state, std::int64_t user_id,
                                                                 std::int64_t team_id) {
  // Both variables carry results out of the transaction lambda. `handed` is set only when a usable
  // key already existed; after an insert it stays empty, and the caller fetches the new key with
  // its own lookup.
  std::optional<std::string> handed;
  std::string failure;
  auto done = state.db.transaction<bool>([&](seaorm_db::Session& s) -> tl::expected<bool, seaorm_db::DbErr> {
    seaorm_db::pg::Params l;
    // PostgreSQL holds this lock until the transaction ends, so a second login of the same user
    // waits here. It must come before the lookup: otherwise two logins could both find no key and
    // each insert one.
    if (auto r = s.query("SELECT pg_advisory_xact_lock(" + l.add(user_id) + ")", l); !r)
      return tl::unexpected(r.error());
    auto existing = usable_key(s, *state.keys, user_id);
    if (!existing) {
      failure = existing.error();
      return tl::unexpected(seaorm_db::DbErr::custom(failure));
    }
    if (*existing) {
      handed = *existing;
      return true;
    }
    const std::int64_t id = ::utils::str::IdGenerator::generate_id();
    seaorm_db::pg::Params p;
    // Looks at the name alone, whatever the state of the key, because a disabled or expired key
    // still occupies it. With the name taken and a new id of 42, the key is called "default-42".
    auto taken = s.query("SELECT 1 FROM api_keys WHERE team_id = " + p.add(team_id) + " AND name = 'default'", p);
    if (!taken) return tl::unexpected(taken.error());
    const std::string key = utils::str_utils::generate_secure_token();
    seaorm_db::entities::api_keys::ActiveModel a;
    a.id = id;
    a.user_id = user_id;
    a.team_id = team_id;
    a.name = taken->rows() == 0 ? std::string("default") : "default-" + std::to_string(id);
    // The plain key is not put in the row. The digest and the sealed copy must come from the same
    // text, or a later login would hand out a key that does not match its digest.
    a.api_key = state.keys->digest(key);
    a.api_key_enc = std::optional<std::string>(state.keys->seal(key));
    a.is_active = true;
    a.created_at = seaorm_db::now();
    a.updated_at = seaorm_db::now();
    if (auto r = Keys::insert(s, a); !r) return tl::unexpected(r.error());
    return true;
  });
  // Prefers the text saved from the key lookup over the transaction's own error, which only wraps
  // it.
  if (!done) return tl::unexpected(failure.empty() ? done.error().display() : failure);
  return handed;
}

response::HandlerResult<LoginResponse> login_blocking(const AppState& state, const Credentials& c) {
  // Malformed input is refused with details and status 400 before any query or password check.
  if (auto failures = types::validate_credentials(c); !failures.empty()) {
    const std::string report = request::validation::report(failures);
    TRACE_WARN(kTarget, "[login] Validation failed: {}", report);
    return tl::unexpected(RespError(http::status::bad_request, "Validation error: " + report));
  }
  const std::string& name = c.name;
  TRACE_INFO(kTarget, "[login] Attempting login for user: {}", name);
  TRACE_DEBUG(kTarget, "[login] Fetching user details for: {}", name);
  auto user = seaorm_db::query::users::UserQuery::select_by_name(state.db, name);
  // A failed query and an unknown name share one reply; the log line keeps the difference.
  if (!user || !*user) {
    TRACE_WARN(kTarget, "[login] User not found: {} {}", name,
               user ? "query result not found" : user.error().display());
    return tl::unexpected(authentication_failed());
  }
  const auto& row = **user;
  TRACE_DEBUG(kTarget, "[login] Verifying password for user: {}", name);
  // A missing password becomes an empty string, which fails the prefix test below. bcrypt hashes
  // start with "$2", so other content is logged as a problem with the stored hash and not as a
  // wrong password.
  const std::string hash = row.password.value_or("");
  if (!hash.starts_with("$2")) {
    TRACE_FAILURE(kTarget, "[login] Password verification error: the stored hash is missing or malformed");
    return tl::unexpected(authentication_failed());
  }
  // A NUL would cut the password short inside bcrypt: never verify such a text.
  if (c.password.find('\0') != std::string::npos || !utils::str_utils::verify_password(c.password, hash)) {
    TRACE_WARN(kTarget, "[login] Invalid password attempt for user: {}", name);
    return tl::unexpected(authentication_failed());
  }
  TRACE_INFO(kTarget, "[login] User {} authenticated successfully", name);

  TRACE_DEBUG(kTarget, "[login] Retrieving or creating API key for user: {}", name);
  // A failed lookup takes the same path as finding no key. `create_key` repeats the lookup under
  // its lock and returns the error if it occurs again.
  auto key = usable_key(state.db, *state.keys, row.id);
  if (key && *key) {
    TRACE_INFO(kTarget, "[login] Retrieved existing API key for user: {}", name);
  } else {
    TRACE_INFO(kTarget, "[login] Creating new API key for user: {}", name);
    seaorm_db::pg::Params p;
    // Narrower than the lookup above: that one accepts a key in any default team, while a new key
    // goes only into the default team this user created.
    auto team = state.db.query(
        "SELECT id FROM teams WHERE created_by_user_id = " + p.add(row.id) + " AND is_default LIMIT 1", p);
    if (!team) {
      TRACE_FAILURE(kTarget, "[login] Failed to get default team id: {}", team.error().display());
      return tl::unexpected(authentication_failed(http::status::internal_server_error));
    }
    if (team->rows() == 0) {
      TRACE_FAILURE(kTarget, "[login] Password verification error: DEFAULT TEAM NOT FOUND");
      return tl::unexpected(authentication_failed());
    }
    auto team_id = team->row(0).get<std::int64_t>("id");
    if (!team_id) return tl::unexpected(authentication_failed(http::status::internal_server_error));
    if (auto made = create_key(state, row.id, *team_id); !made) {
      TRACE_FAILURE(kTarget, "[login] Failed to create API key: {}", made.error());
      return tl::unexpected(key_fetch_failed());
    }
    // Reads the key back instead of using what `create_key` returned, which is empty after an
    // insert. This covers a new key and one made by a concurrent login alike, and shows that the
    // sealed copy opens.
    key = usable_key(state.db, *state.keys, row.id);
    if (!key || !*key) {
      TRACE_FAILURE(kTarget, "[login] Failed to get created API key: {}", key ? "query result not found" : key.error());
      return tl::unexpected(key_fetch_failed());
    }
  }
  // Both layers of `key` are known to be filled here: either the first lookup succeeded or the
  // second was tested.
  LoginResponse reply{CreateUserResponse::from_model(row), **key};
  TRACE_INFO(kTarget, "[login] Successfully completed login for user: {}", name);
  return response::success(std::move(reply), "Login successful");
}

asio::awaitable<Response> login(RequestContext& ctx) {
  auto body = request::extractor::plain_strict_body<Credentials>(
      ctx, [](const ::utils::strict_json::Value& v) { return types::read_credentials(v, "LoginRequest"); });
  if (!body) co_return std::move(body.error());
  // The job gets its own copy of the state object and the credentials. Besides the queries, bcrypt
  // is slow by design, so running this on the event loop would stall other requests.
  auto work = [state = *ctx.state, c = std::move(*body)] { return login_blocking(state, c); };
  auto result = co_await blocking::run(work);
  co_return response::into_response(result);
}

}  // namespace

Route route() {
  Operation op;
  op.path = "/auth/login";
  op.methods = {http::verb::post};
  op.operation = {
      {"summary", "Handle user login and API key management"},
      {"description",
       "This endpoint authenticates users and provides an API key for subsequent requests.\n"
       "If authentication fails, a generic error is returned for security.\n"
       "On success, either retrieves an existing active API key or creates a new one."},
      {"operationId", "login"},
      {"requestBody", {{"content", json_content("LoginRequest")}, {"required", true}}},
      {"responses", {{"200", ok_response("LoginResponse")}}},
  };
  // A local copy of the user schema, so the changes below stay within this route.
  auto response_schema = CreateUserResponse::schema();
  response_schema["description"] = "Response containing user information and API key after successful login";
  // Replaces the whole property list, while "required" is kept from the user schema and extended
  // below. A field added to the user's reply therefore has to be added here by hand.
  response_schema["properties"] = {
      {"id", {{"type", "string"}, {"description", "The user's ID"}}},
      {"name", {{"type", "string"}, {"description", "The username"}}},
      {"system_admin", {{"type", "boolean"}, {"description", "Whether the user is a system administrator"}}},
      {"created_at", {{"type", "string"}, {"format", "date-time"}, {"description", "When the user was created"}}},
      {"updated_at", {{"type", "string"}, {"format", "date-time"}, {"description", "When the user was last updated"}}},
      {"api_key", {{"type", "string"}, {"description", "The API key for authenticated requests"}}}};
  response_schema["required"].push_back("api_key");
  op.schemas = {{"LoginRequest", types::credentials_schema("Request payload for user login", "The username for login",
                                                           "The password for login")},
                {"LoginResponse", response_schema}};
  return {op, login};
}

}  // namespace server::routers::users::login
