#include <fmt/ranges.h>

#include "blocking/pool.hpp"
#include "conf/config.hpp"
#include "routes.hpp"
#include "server/app.hpp"
#include "server/request/extractor.hpp"
#include "server/request/path.hpp"
#include "tracing/tracing.hpp"
#include "vector_db/qdrant.hpp"

namespace server::routers::users::delete_ {
namespace {

constexpr const char* kTarget = "server::routers::users::delete";

tl::expected<std::vector<std::int64_t>, seaorm_db::DbErr> ids_of(const tl::expected<seaorm_db::pg::Result, seaorm_db::DbErr>& r) {
  if (!r) return tl::unexpected(r.error());
  std::vector<std::int64_t> out;
  for (int i = 0; i < r->rows(); ++i) {
    auto id = r->row(i).get<std::int64_t>("id");
    if (!id) return tl::unexpected(id.error());
    out.push_back(*id);
  }
  return out;
}

// Deletes the user row; its teams and their knowledge bases go with it through the
// schema's cascades. The points of those knowledge bases are deleted before the commit,
// so a failure on either side leaves rows and points as they were.
tl::expected<void, std::string> delete_user_and_points(const seaorm_db::DatabaseConnection& db, std::int64_t id) {
  std::string point_error;
  auto done = db.transaction<bool>([&](seaorm_db::Session& s) -> tl::expected<bool, seaorm_db::DbErr> {
    seaorm_db::pg::Params p;
    auto candidates = ids_of(s.query(
        "SELECT id FROM knowledge_base WHERE team_id IN (SELECT id FROM teams WHERE created_by_user_id = " + p.add(id) +
            ") OR created_by_user_id = " + p.add(id),
        p));
    if (!candidates) return tl::unexpected(candidates.error());
    seaorm_db::pg::Params d;
    if (auto r = s.query("DELETE FROM users WHERE id = " + d.add(id), d); !r) return tl::unexpected(r.error());
    if (candidates->empty()) return true;
    seaorm_db::pg::Params g;
    g.bind(*candidates);
    auto gone = ids_of(s.query(
        "SELECT c.id FROM unnest($1::bigint[]) AS c(id) WHERE NOT EXISTS (SELECT 1 FROM knowledge_base k WHERE k.id = c.id)",
        g));
    if (!gone) return tl::unexpected(gone.error());
    if (gone->empty()) return true;
    auto qdrant = vector_db::qdrant_instance();
    if (!qdrant) {
      point_error = qdrant.error().text();
      return tl::unexpected(seaorm_db::DbErr::custom(point_error));
    }
    TRACE_INFO(kTarget, "Deleting points of knowledge bases [{}]", fmt::join(*gone, ", "));
    auto points = (*qdrant)->delete_points_by_knowledge_bases(conf::config()->qdrant_chunk_collection_name, *gone);
    if (!points) {
      point_error = points.error().text();
      return tl::unexpected(seaorm_db::DbErr::custom(point_error));
    }
    return true;
  });
  if (!done) return tl::unexpected(point_error.empty() ? done.error().display() : point_error);
  return {};
}

response::HandlerResult<std::nullptr_t> delete_blocking(const seaorm_db::DatabaseConnection& db,
                                                        const AuthenticatedUser& caller, std::int64_t id) {
  TRACE_INFO(kTarget, "Delete user by id: {}, auth_user_id: {}", id, caller.user_id);
  if (!caller.system_admin && caller.user_id != id) {
    return tl::unexpected(RespError(http::status::forbidden, "Insufficient permissions"));
  }
  TRACE_DEBUG(kTarget, "Checking if user exists with ID: {}", id);
  auto row = find_user(db, id);
  if (!row) {
    TRACE_ERROR(kTarget, "Failed to find user with ID {}: {}", id, row.error());
    return tl::unexpected(RespError(http::status::internal_server_error, "Database error. " + row.error()));
  }
  if (!*row) {
    TRACE_WARN(kTarget, "User not found with ID: {}", id);
    return tl::unexpected(RespError(http::status::not_found, "User not found. " + std::to_string(id)));
  }
  TRACE_DEBUG(kTarget, "Deleting user with ID: {}", id);
  if (auto r = delete_user_and_points(db, id); !r) {
    TRACE_ERROR(kTarget, "Failed to delete user {}: {}", id, r.error());
    return tl::unexpected(RespError(http::status::internal_server_error, "Database error. " + r.error()));
  }
  TRACE_INFO(kTarget, "Successfully deleted user {}", id);
  return response::success(nullptr, "User deleted successfully");
}

asio::awaitable<Response> delete_user(RequestContext& ctx) {
  auto id = request::path::i64_param(ctx, "user_id");
  if (!id) co_return std::move(id.error());
  auto caller = request::extractor::caller(ctx);
  if (!caller) co_return std::move(caller.error());
  auto work = [db = ctx.state->db, c = *caller, id = *id] { return delete_blocking(db, c, id); };
  auto result = co_await blocking::run(work);
  co_return response::into_response(result);
}

}  // namespace

Route route() {
  Operation op;
  op.path = "/delete/{user_id}";
  op.methods = {http::verb::delete_};
  op.operation = {
      {"summary", "Delete a user by ID"},
      {"description",
       "This endpoint deletes a user with the specified ID. If the user does not exist,\nit will return a `404 Not "
       "Found` status.\n\n# Arguments\n\n* `user_id` - The ID of the user to delete\n\n# Returns\n\nA success "
       "response if the user was deleted successfully"},
      {"operationId", "delete_user"},
      {"parameters", OpenApiJson::array({id_path_parameter("user_id", "User ID to delete")})},
      {"responses",
       {{"200", {{"description", "User deleted successfully"}}}, {"404", {{"description", "User not found"}}}}},
  };
  return {op, delete_user};
}

}  // namespace server::routers::users::delete_
