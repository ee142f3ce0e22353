/*
 * Serves the paginated list of the caller's own API keys. The coroutine turns the query string
 * into filters and answers malformed paging or is_active itself, while the team id stays text
 * until the blocking job parses it. The job runs two queries with the same caller and filters, one
 * for the page of rows and one for the total, and derives the page count from the total. A failure
 * in either query ends the request with 500 and no partial list.
 */
#include <algorithm>
#include <cmath>

#include "blocking/pool.hpp"
#include "conf/value_parsers.hpp"
#include "routes.hpp"
#include "seaorm_db/query/api_key.hpp"
#include "server/app.hpp"
#include "server/fault.hpp"
#include "server/pagination.hpp"
#include "server/request/extractor.hpp"
#include "server/request/query.hpp"
#include "server/routers/api_key/types.hpp"
#include "tracing/tracing.hpp"

namespace server::routers::api_keys::list {
namespace {

constexpr const char* kTarget = "server::routers::api_keys::list";
using seaorm_db::query::api_key::ApiKeyQuery;
using types::CreateApiKeyResponse;

struct ListApiKeysResponse {
  std::vector<CreateApiKeyResponse> api_keys;
  response::pagination::Pagination pagination;
};

// Found by nlohmann through argument-dependent lookup when the reply is serialized. ordered_json
// keeps insertion order, so api_keys comes before pagination in the output.
void to_json(nlohmann::ordered_json& j, const ListApiKeysResponse& r) {
  j = nlohmann::ordered_json::object();
  j["api_keys"] = r.api_keys;
  j["pagination"] = r.pagination;
}

// An empty optional means no restriction was asked for. The page defaults match the documented
// ones, but list_api_keys overwrites both with the parsed paging before the job starts.
struct Filters {
  std::optional<std::string> team_id;
  std::optional<bool> is_active;
  std::int32_t page = 1;
  std::int32_t page_size = 20;
};

// Renders an optional for the log, e.g. a team of 7 as Some(7) and an empty one as None. The
// argument shown is built even when v is empty, so callers must guard their own dereference, as
// the calls below do.
template <class T>
std::string some(const std::optional<T>& v, const std::string& shown) {
  return v ? "Some(" + shown + ")" : "None";
}

response::HandlerResult<ListApiKeysResponse> list_blocking(const AppState& state, const AuthenticatedUser& caller,
                                                           const Filters& f) {
  TRACE_INFO(kTarget,
             "Listing API keys with filters - user_id: {}, team_id: {}, is_active: {}, page: {}, page_size: {}",
             caller.user_id, some(f.team_id, f.team_id ? nlohmann::json(*f.team_id).dump() : ""),
             some(f.is_active, f.is_active && *f.is_active ? "true" : "false"), f.page, f.page_size);
  // Stays empty when no team filter was sent, and is passed in that form to both queries.
  std::optional<std::int64_t> team;
  if (f.team_id) {
    auto parsed = conf::parse::signed_number(*f.team_id);
    if (!parsed) {
      TRACE_FAILURE(kTarget, "Failed to parse team ID '{}': {}", *f.team_id, parsed.error());
      return tl::unexpected(RespError(http::status::bad_request, "Team id parse error. " + parsed.error()));
    }
    team = *parsed;
  }
  TRACE_DEBUG(kTarget, "Querying database for API keys with parsed IDs - user_id: Some({}), team_id: {}",
              caller.user_id, some(team, team ? std::to_string(*team) : ""));
  // caller.user_id comes from the authenticated caller and not from the query string, which is
  // what confines the list to the caller's keys.
  auto rows = ApiKeyQuery::list(state.db, caller.user_id, team, f.is_active, static_cast<std::uint64_t>(f.page_size),
                                static_cast<std::uint64_t>(f.page));
  if (!rows) {
    TRACE_FAILURE(kTarget, "Database error while listing API keys: {}", rows.error().display());
    return tl::unexpected(
        RespError(http::status::internal_server_error, "List API keys error. " + rows.error().display()));
  }
  TRACE_DEBUG(kTarget, "Found {} API keys matching criteria", rows->size());
  ListApiKeysResponse reply;
  // Every row goes through from_model, so a key whose sealed copy cannot be opened is still
  // listed, with empty key text.
  for (const auto& row : *rows) reply.api_keys.push_back(CreateApiKeyResponse::from_model(row, *state.keys));
  // Must take the same user, team and active filters as the list call, or the total would describe
  // another set of keys. It is a separate query, so a key added or removed in between can show in
  // one and not in the other.
  auto total = ApiKeyQuery::count(state.db, caller.user_id, team, f.is_active);
  if (!total) {
    TRACE_FAILURE(kTarget, "Database error while counting API keys: {}", total.error().display());
    return tl::unexpected(
        RespError(http::status::internal_server_error, "Count API keys error. " + total.error().display()));
  }
  // Rounds up without floating point: 41 keys at 20 per page give (41 + 19) / 20 = 3 pages, 40
  // keys give 59 / 20 = 2, and no keys give 19 / 20 = 0. The page size must be at least 1, since
  // it is the divisor.
  const auto pages = static_cast<std::int64_t>((*total + static_cast<std::uint64_t>(f.page_size) - 1) /
                                               static_cast<std::uint64_t>(f.page_size));
  reply.pagination = {f.page, f.page_size, static_cast<std::int64_t>(*total), pages};
  return response::success(std::move(reply), "API keys retrieved successfully");
}

asio::awaitable<Response> list_api_keys(RequestContext& ctx) {
  auto caller = request::extractor::caller(ctx);
  if (!caller) co_return std::move(caller.error());
  auto query = request::query::QueryString::read(ctx, {"page", "page_size", "team_id", "is_active"});
  if (!query) co_return std::move(query.error());
  Filters f;
  // Paging is checked before is_active, so when both are malformed the paging error is the one
  // returned.
  auto paging = query->raised_page();
  if (!paging) co_return std::move(paging.error());
  // Only the exact lower-case words count; "True" or "1" is rejected. Without the parameter the
  // filter stays empty and both active and inactive keys qualify.
  if (const std::string* active = query->text("is_active")) {
    if (*active != "true" && *active != "false") {
      co_return request::query::rejection("is_active: provided string was not `true` or `false`");
    }
    f.is_active = *active == "true";
  }
  if (const std::string* team = query->text("team_id")) f.team_id = *team;
  std::tie(f.page, f.page_size) = *paging;
  // The filters are copied into the job together with the state and the caller, so the job does
  // not depend on the query object.
  auto work = [state = *ctx.state, c = *caller, f] { return list_blocking(state, c, f); };
  auto result = co_await blocking::run(work);
  co_return response::into_response(result);
}

}  // namespace

Route route() {
  Operation op;
  op.path = "/list";
  op.methods = {http::verb::get};
  // The documented `user_id` filter is not read: the list holds the caller's own keys.
  const OpenApiJson params =
      OpenApiJson::array({query_parameter("page", "Page number for pagination (default: 1)", "integer", "int32"),
                          query_parameter("page_size", "Number of items per page (default: 20)", "integer", "int32"),
                          query_parameter("user_id", "Filter by user ID", "string"),
                          query_parameter("team_id", "Filter by team ID", "string"),
                          query_parameter("is_active", "Filter by active status", "boolean")});
  op.operation = {
      {"summary", "List API keys with pagination and optional filters"},
      {"description",
       "This endpoint returns a paginated list of API keys. The response includes\nthe total number of API keys, "
       "current page number, and number of items per page.\nResults can be filtered by user ID, team ID, and active "
       "status.\n\n# Arguments\n\n* `query` - Query parameters for pagination and filtering\n\n# Returns\n\nA "
       "paginated list of API keys"},
      {"operationId", "list_api_keys"},
      {"parameters", params},
      {"responses", {{"200", ok_response("ListApiKeysResponse")}}},
  };
  // The list schema points at the other two by $ref, so all three are registered together; leaving
  // one out here could leave a reference with no target.
  op.schemas = {
      {"ListApiKeysResponse",
       {{"type", "object"},
        {"description", "Response payload for listing API keys"},
        {"required", {"api_keys", "pagination"}},
        {"properties",
         {{"api_keys",
           {{"type", "array"},
            {"items", {{"$ref", "#/components/schemas/CreateApiKeyResponse"}}},
            {"description", "List of API keys"}}},
          {"pagination", {{"$ref", "#/components/schemas/Pagination"}, {"description", "Pagination information"}}}}}}},
      {"CreateApiKeyResponse", CreateApiKeyResponse::schema()},
      {"Pagination", response::pagination::pagination_schema()}};
  return {op, list_api_keys};
}

}  // namespace server::routers::api_keys::list
