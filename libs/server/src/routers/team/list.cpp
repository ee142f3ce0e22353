/*
 * Serves one page of the teams in which the caller has an active membership. list_teams resolves
 * the caller and the paging values, then passes copies of them to list_blocking through
 * blocking::run and turns the result into a response. list_blocking sends two statements that
 * share the kMine filter, one for the rows of the page and one for the total. route() ties the
 * handler to its path and API description.
 */
#include <algorithm>

#include "blocking/pool.hpp"
#include "routes.hpp"
#include "server/app.hpp"
#include "server/fault.hpp"
#include "server/pagination.hpp"
#include "server/request/extractor.hpp"
#include "server/request/query.hpp"
#include "server/routers/team/types.hpp"
#include "tracing/tracing.hpp"

namespace server::routers::teams::list {
namespace {

constexpr const char* kTarget = "server::routers::teams::list";
using types::CreateTeamResponse;

struct ListTeamsResponse {
  std::vector<CreateTeamResponse> teams;
  response::pagination::Pagination pagination;
};

void to_json(nlohmann::ordered_json& j, const ListTeamsResponse& r) {
  j = nlohmann::ordered_json::object();
  j["teams"] = r.teams;
  j["pagination"] = r.pagination;
}

// Both queries append this text, so the page and the total cover the same set of teams. It spells
// out $1 itself, so the caller's id has to be the first value bound in each parameter set. A user
// has one membership row per team (the upsert in types.cpp conflicts on that pair), so the join
// yields a team once.
constexpr const char* kMine =
    " FROM teams JOIN team_users ON team_users.team_id = teams.id WHERE team_users.user_id = $1 AND team_users.is_active";

response::HandlerResult<ListTeamsResponse> list_blocking(const seaorm_db::DatabaseConnection& db,
                                                         const AuthenticatedUser& caller, std::int32_t page,
                                                         std::int32_t page_size) {
  TRACE_INFO(kTarget, "Listing teams with page: {}, page_size: {}", page, page_size);
  seaorm_db::pg::Params p;
  p.bind(caller.user_id);
  // Pages count from 1: page 3 with a page_size of 20 skips (3 - 1) * 20 = 40 rows, and page 1
  // skips none. Widening page first keeps the product in 64 bits, where two 32-bit values cannot
  // overflow it.
  const std::int64_t offset = (static_cast<std::int64_t>(page) - 1) * page_size;
  // ORDER BY teams.id fixes the row order; without it LIMIT and OFFSET could repeat or skip teams
  // from one page to the next. The caller's id already holds $1, so the two add calls supply the
  // later placeholders.
  auto result =
      db.query("SELECT " + seaorm_db::entities::teams::Ops::select_list("teams") + kMine + " ORDER BY teams.id LIMIT " +
                   p.add(static_cast<std::int64_t>(page_size)) + " OFFSET " + p.add(offset),
               p);
  if (!result) {
    TRACE_FAILURE(kTarget, "Failed to list teams: {}", result.error().display());
    return tl::unexpected(
        RespError(http::status::internal_server_error, "List teams error. " + result.error().display()));
  }
  auto rows = seaorm_db::entities::teams::Ops::from_result(*result);
  if (!rows)
    return tl::unexpected(
        RespError(http::status::internal_server_error, "List teams error. " + rows.error().display()));
  ListTeamsResponse reply;
  for (const auto& row : *rows) reply.teams.push_back(CreateTeamResponse::from_model(row));
  // The count leaves out LIMIT and OFFSET, so a page past the end comes back with no teams but
  // still with the full total.
  seaorm_db::pg::Params c;
  c.bind(caller.user_id);
  auto total = db.query(std::string("SELECT count(*) AS n") + kMine, c);
  if (!total) return tl::unexpected(RespError(http::status::internal_server_error, total.error().display()));
  // count(*) without GROUP BY returns exactly one row even when nothing matches, so row(0) exists.
  auto n = total->row(0).get<std::int64_t>("n");
  if (!n) return tl::unexpected(RespError(http::status::internal_server_error, n.error().display()));
  // Rounds the page count up: 41 teams at 20 per page give (41 + 19) / 20 = 3, 40 give 2 and none
  // give 0. The division needs a page_size above zero.
  reply.pagination = {page, page_size, *n, (*n + page_size - 1) / page_size};
  return response::success(std::move(reply), "Teams retrieved successfully");
}

asio::awaitable<Response> list_teams(RequestContext& ctx) {
  auto caller = request::extractor::caller(ctx);
  // The extractors' errors are already complete responses, so they are returned as they are.
  if (!caller) co_return std::move(caller.error());
  auto query = request::query::QueryString::read(ctx, {"page", "page_size"});
  if (!query) co_return std::move(query.error());
  auto paging = query->raised_page();
  if (!paging) co_return std::move(paging.error());
  auto [p, size] = *paging;
  auto work = [db = ctx.state->db, c = *caller, p, size] { return list_blocking(db, c, p, size); };
  auto result = co_await blocking::run(work);
  co_return response::into_response(result);
}

}  // namespace

Route route() {
  Operation op;
  op.path = "/list";
  op.methods = {http::verb::get};
  op.operation = {
      {"summary", "List all teams with pagination"},
      {"description",
       "This endpoint returns a paginated list of teams. The response includes\nthe total number of teams, current "
       "page number, and number of items per page.\n\n# Arguments\n\n* `query` - Query parameters for pagination\n\n"
       "# Returns\n\nA paginated list of teams"},
      {"operationId", "list_teams"},
      {"parameters", OpenApiJson::array(
                         {query_parameter("page", "Page number for pagination (default: 1)", "integer", "int32"),
                          query_parameter("page_size", "Number of items per page (default: 20)", "integer", "int32")})},
      {"responses", {{"200", ok_response("ListTeamsResponse")}}},
  };
  op.schemas = {{"ListTeamsResponse",
                 {{"type", "object"},
                  {"description", "Response payload for listing teams"},
                  {"required", {"teams", "pagination"}},
                  {"properties",
                   {{"teams",
                     {{"type", "array"},
                      {"items", {{"$ref", "#/components/schemas/CreateTeamResponse"}}},
                      {"description", "List of teams"}}},
                    {"pagination",
                     {{"$ref", "#/components/schemas/Pagination"}, {"description", "Pagination information"}}}}}}},
                {"CreateTeamResponse", CreateTeamResponse::schema()},
                {"Pagination", response::pagination::pagination_schema()}};
  return {op, list_teams};
}

}  // namespace server::routers::teams::list
