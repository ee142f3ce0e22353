/*
 * Serves the lookup of a single API key. The coroutine only resolves the caller and copies the raw
 * path text; parsing the id, reading the row, checking ownership and building the reply happen in
 * the job given to blocking::run. Each failing step ends the job with its own status: 400 for a
 * bad id, 500 for a database error, 404 for no row, 403 for another user's key.
 */
#include "blocking/pool.hpp"
#include "conf/value_parsers.hpp"
#include "routes.hpp"
#include "server/app.hpp"
#include "server/fault.hpp"
#include "server/request/extractor.hpp"
#include "server/routers/api_key/types.hpp"
#include "tracing/tracing.hpp"

namespace server::routers::api_keys::get {
namespace {

constexpr const char* kTarget = "server::routers::api_keys::get";
using types::CreateApiKeyResponse;

response::HandlerResult<CreateApiKeyResponse> get_blocking(const AppState& state, const AuthenticatedUser& caller,
                                                           const std::string& raw) {
  TRACE_INFO(kTarget, "Get API key by id: {}", raw);
  // A missing path parameter arrives here as empty text and goes through the same parse as any
  // other value.
  auto id = conf::parse::signed_number(raw);
  if (!id) {
    TRACE_FAILURE(kTarget, "Failed to parse API key ID '{}': {}", raw, id.error());
    return tl::unexpected(RespError(http::status::bad_request, "API key id parse error. " + id.error()));
  }
  TRACE_DEBUG(kTarget, "Querying database for API key with ID: {}", *id);
  auto row = types::find_key(state.db, *id);
  if (!row) {
    TRACE_FAILURE(kTarget, "Database error while fetching API key {}: {}", *id, row.error());
    return tl::unexpected(RespError(http::status::internal_server_error, "Database error. " + row.error()));
  }
  if (!*row) {
    TRACE_WARN(kTarget, "API key not found with ID: {}", *id);
    return tl::unexpected(RespError(http::status::not_found, "API key not found. " + std::to_string(*id)));
  }
  TRACE_INFO(kTarget, "Successfully retrieved API key with ID: {}", *id);
  // Comes after the lookup, so an unknown id has already been answered with 404 and a refusal here
  // normally means a different owner.
  if (auto check = types::check_api_key_permissions(state.db, caller.user_id, *id); !check) {
    return tl::unexpected(check.error());
  }
  // state.keys opens the sealed copy of the key; if there is none that opens, the reply still
  // succeeds with an empty api_key.
  return response::success(CreateApiKeyResponse::from_model(**row, *state.keys), "API key retrieved successfully");
}

asio::awaitable<Response> get_api_key_by_id(RequestContext& ctx) {
  auto caller = request::extractor::caller(ctx);
  if (!caller) co_return std::move(caller.error());
  const std::string* raw = ctx.param("api_key_id");
  // ctx.param may give a null pointer, and otherwise points at text held elsewhere, so the job
  // takes a string of its own. The raw inside the initializer is the outer pointer, not the new
  // capture.
  auto work = [state = *ctx.state, c = *caller, raw = raw ? *raw : std::string()] {
    return get_blocking(state, c, raw);
  };
  auto result = co_await blocking::run(work);
  co_return response::into_response(result);
}

}  // namespace

Route route() {
  Operation op;
  op.path = "/info/{api_key_id}";
  op.methods = {http::verb::get};
  op.operation = {
      {"summary", "Get an API key by its ID"},
      {"description",
       "# Arguments\n* `id` - The ID of the API key to retrieve\n\n# Returns\nThe API key details if found"},
      {"operationId", "get_api_key_by_id"},
      {"parameters", OpenApiJson::array({{{"name", "api_key_id"},
                                          {"in", "path"},
                                          {"description", "API Key ID to retrieve"},
                                          {"required", true},
                                          {"schema", {{"type", "string"}}}}})},
      {"responses", {{"200", ok_response("CreateApiKeyResponse")}, {"404", {{"description", "API key not found"}}}}},
  };
  op.schemas = {{"CreateApiKeyResponse", CreateApiKeyResponse::schema()}};
  return {op, get_api_key_by_id};
}

}  // namespace server::routers::api_keys::get
