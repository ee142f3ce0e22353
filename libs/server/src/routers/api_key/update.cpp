/*
 * Serves partial updates of an API key. The coroutine resolves the caller, the path id and the
 * strictly read body, in that order, and the blocking job does the rest. The job validates a new
 * name, loads the row, allows only its owner or a system admin, and merges the sent fields over
 * the stored ones before one UPDATE. It then reads the row again, so the reply shows what the
 * database holds after the write.
 */
#include "blocking/pool.hpp"
#include "routes.hpp"
#include "server/app.hpp"
#include "server/fault.hpp"
#include "server/request/extractor.hpp"
#include "server/request/path.hpp"
#include "server/routers/api_key/types.hpp"
#include "tracing/tracing.hpp"

namespace server::routers::api_keys::update {
namespace {

constexpr const char* kTarget = "server::routers::api_keys::update";
namespace sj = ::utils::strict_json;
using types::CreateApiKeyResponse;

// An empty member means the field was not sent or was null, and update_blocking then keeps the
// stored value. A null expires_at therefore leaves the present expiry in place.
struct UpdateApiKeyRequest {
  std::optional<std::string> name;
  std::optional<bool> is_active;
  std::optional<seaorm_db::Timestamp> expires_at;
};

// An RFC 3339 date-time that names its offset ("Z" or "+hh:mm"); one without is refused,
// since the instant it means would depend on this machine's zone.
bool names_offset(const std::string& text) {
  // The search starts at the date-time separator so that the hyphens of the date are not taken for
  // an offset. "2030-01-02T03:04:05" leaves "T03:04:05", which has no sign or Z and is refused;
  // with "+02:00" at the end it is accepted. This only looks for the mark; whether the text is a
  // valid time is left to Timestamp::parse.
  const auto t = text.find_first_of("Tt ");
  if (t == std::string::npos) return false;
  const std::string_view rest = std::string_view(text).substr(t);
  return rest.ends_with('Z') || rest.ends_with('z') || rest.find_first_of("+-") != std::string_view::npos;
}

// The lambda gets each field's index in the list below: 0 is name, 1 is is_active, 2 is
// expires_at. The branches rely on that order, with expires_at as the case left at the end.
sj::Result<UpdateApiKeyRequest> read_request(const sj::Value& value) {
  UpdateApiKeyRequest r;
  auto ok = sj::read_struct(
      value, "UpdateApiKeyRequest", {{"name", true}, {"is_active", true}, {"expires_at", true}},
      [&](std::size_t i, const sj::Value& v) -> sj::Result<void> {
        // Null is accepted for all three fields and leaves the member empty, as if the field had
        // not been sent.
        if (v.is_null()) return {};
        // Handled before read_string because it is the only field that is not a string; the text
        // "true" is refused, only a JSON boolean is taken.
        if (i == 1) {
          const auto* b = std::get_if<bool>(&v.data);
          if (!b) return tl::unexpected("is_active: " + sj::invalid_type(v, "a boolean"));
          r.is_active = *b;
          return {};
        }
        auto s = sj::read_string(v);
        if (!s) return tl::unexpected(std::string(i == 0 ? "name: " : "expires_at: ") + s.error());
        if (i == 0) {
          r.name = std::move(*s);
          return {};
        }
        // The parser is not called for text without an offset. A missing offset and a failed parse
        // both end in the same message below.
        auto when = names_offset(*s) ? seaorm_db::Timestamp::parse(*s) : std::nullopt;
        if (!when)
          return tl::unexpected(std::string("expires_at: input contains invalid characters or lacks a UTC offset"));
        // Brings the time to UTC whatever offset was sent: "2030-01-01T02:00:00+02:00" becomes
        // midnight UTC of the same day.
        r.expires_at = when->utc();
        return {};
      });
  if (!ok) return tl::unexpected(ok.error());
  return r;
}

// For log lines only; the JSON quoting keeps a name that reads None distinct from an absent one.
std::string shown(const std::optional<std::string>& v) {
  return v ? "Some(" + nlohmann::json(*v).dump() + ")" : "None";
}

response::HandlerResult<CreateApiKeyResponse> update_blocking(const AppState& state, const AuthenticatedUser& caller,
                                                              std::int64_t id, const UpdateApiKeyRequest& body) {
  // The name rule applies only to a name that was sent; a stored name that is kept is not checked
  // again.
  if (body.name) {
    if (auto failure = validate_key_name(*body.name)) {
      const std::string report = request::validation::report({{"name", {*failure}}});
      TRACE_FAILURE(kTarget, "Validation error: {}", report);
      return tl::unexpected(RespError(http::status::bad_request, "Validation error: " + report));
    }
  }
  TRACE_DEBUG(kTarget, "Update request details - name: {}, is_active: {}, expires_at: {}", shown(body.name),
              body.is_active ? (*body.is_active ? "Some(true)" : "Some(false)") : "None",
              body.expires_at ? shown(body.expires_at->to_rfc3339()) : "None");
  TRACE_DEBUG(kTarget, "Fetching current API key data for ID: {}", id);
  auto row = types::find_key(state.db, id);
  if (!row) {
    TRACE_FAILURE(kTarget, "Failed to find API key with ID {}: {}", id, row.error());
    return tl::unexpected(RespError(http::status::not_found, "API key not found. " + row.error()));
  }
  if (!*row) {
    TRACE_FAILURE(kTarget, "Failed to find API key with ID {}", id);
    return tl::unexpected(RespError(http::status::not_found, "API key not found. Not Found API Key"));
  }
  // A reference into row, so row must stay alive and unchanged until the merge below is done.
  const auto& current = **row;
  // Needs the loaded row to know the owner, so an unknown id has already been answered with 404 by
  // this point.
  if (!caller.system_admin && caller.user_id != current.user_id) {
    return tl::unexpected(RespError(http::status::forbidden, "Insufficient permissions"));
  }
  // Sent values win and the rest come from the stored row. A body of {"is_active": false} switches
  // the key off and writes its name and expiry back as they were.
  const std::string name = body.name.value_or(current.name);
  const bool active = body.is_active.value_or(current.is_active);
  // Stays an optional, since the stored key may have no expiry either.
  const auto expires = body.expires_at ? body.expires_at : current.expires_at;
  TRACE_DEBUG(kTarget, "Updating API key with values - name: {}, is_active: {}", name, active);
  seaorm_db::pg::Params p;
  // All three columns are written on each call, whichever fields were sent. updated_at comes from
  // the database's clock, so its value is not known here.
  const std::string sql = "UPDATE api_keys SET name = " + p.add(name) + ", is_active = " + p.add(active) +
                          ", expires_at = " + p.add(expires) +
                          ", updated_at = CURRENT_TIMESTAMP WHERE id = " + p.add(id);
  if (auto r = state.db.query(sql, p); !r) {
    // Passes the merged name, the one the UPDATE tried to store; errors other than the name
    // constraint fall through to the 500 below.
    if (auto taken = types::name_taken(r.error(), name)) return tl::unexpected(std::move(*taken));
    TRACE_FAILURE(kTarget, "Failed to update API key {}: {}", id, r.error().display());
    return tl::unexpected(RespError(http::status::internal_server_error, "Database error. " + r.error().display()));
  }
  TRACE_DEBUG(kTarget, "Fetching updated API key data");
  // Read back for the reply because the row loaded earlier still has the old values and the old
  // updated_at.
  auto after = types::find_key(state.db, id);
  if (!after) {
    TRACE_FAILURE(kTarget, "Failed to fetch updated API key data: {}", after.error());
    return tl::unexpected(RespError(http::status::internal_server_error, "Database error. " + after.error()));
  }
  // The key was there before the UPDATE, so its absence now means it was removed meanwhile; this
  // is reported as 500, not as the 404 used for the first lookup.
  if (!*after) {
    TRACE_FAILURE(kTarget, "Api Key Not Found {}", id);
    return tl::unexpected(
        RespError(http::status::internal_server_error, "Database error. Api Key Not Found " + std::to_string(id)));
  }
  TRACE_INFO(kTarget, "Successfully updated API key {}", id);
  return response::success(CreateApiKeyResponse::from_model(**after, *state.keys), "API key updated successfully");
}

asio::awaitable<Response> update_api_key(RequestContext& ctx) {
  auto caller = request::extractor::caller(ctx);
  if (!caller) co_return std::move(caller.error());
  auto id = request::path::i64_param(ctx, "api_key_id");
  if (!id) co_return std::move(id.error());
  // The body is read only after the id has parsed, so a bad id is reported first when both are
  // wrong.
  auto body = request::extractor::plain_strict_body<UpdateApiKeyRequest>(ctx, read_request);
  if (!body) co_return std::move(body.error());
  // The body is moved into the job and the rest copied, so the job works on its own values and not
  // on the request context.
  auto work = [state = *ctx.state, c = *caller, id = *id, b = std::move(*body)] {
    return update_blocking(state, c, id, b);
  };
  auto result = co_await blocking::run(work);
  co_return response::into_response(result);
}

}  // namespace

Route route() {
  Operation op;
  op.path = "/update/{api_key_id}";
  op.methods = {http::verb::put};
  op.operation = {
      {"summary", "Update an API key by its ID"},
      {"description",
       "# Arguments\n* `id` - The ID of the API key to update\n* `request` - The update API key request containing "
       "fields to update\n\n# Returns\nThe updated API key details"},
      {"operationId", "update_api_key"},
      {"parameters", OpenApiJson::array({id_path_parameter("api_key_id", "API Key ID to update")})},
      {"requestBody", {{"content", json_content("UpdateApiKeyRequest")}, {"required", true}}},
      {"responses",
       {{"200", {{"description", "API key updated successfully"}}}, {"404", {{"description", "API key not found"}}}}},
  };
  op.schemas = {{"UpdateApiKeyRequest",
                 {{"type", "object"},
                  {"description", "Update API key request"},
                  {"required", {"expires_at"}},
                  {"properties",
                   {{"name", {{"type", {"string", "null"}}}},
                    {"is_active", {{"type", {"boolean", "null"}}}},
                    {"expires_at", {{"type", "string"}, {"format", "date-time"}}}}}}}};
  return {op, update_api_key};
}

}  // namespace server::routers::api_keys::update
