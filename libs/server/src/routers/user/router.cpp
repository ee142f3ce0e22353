/*
 * Builds the user route group by calling the route factories in list order, tagging each operation
 * and handing it over with its handler. It also holds the shared lookup of a user by id.
 */
#include "routes.hpp"
#include "server/routers.hpp"

namespace server::routers {

namespace users {

tl::expected<std::optional<seaorm_db::entities::users::Model>, std::string> find_user(
    const seaorm_db::DatabaseConnection& db, std::int64_t id) {
  seaorm_db::pg::Params p;
  auto rows = seaorm_db::entities::users::Ops::select(db, "id = " + p.add(id), p, "LIMIT 1");
  if (!rows) return tl::unexpected(rows.error().display());
  // No match is a success holding an empty optional, so callers must test both layers before using
  // the row.
  if (rows->empty()) return std::optional<seaorm_db::entities::users::Model>();
  return std::optional(std::move(rows->front()));
}

}  // namespace users

ApiRouter user_router() {
  ApiRouter group;
  for (auto make : {users::delete_::route, users::update::route, users::get::route, users::new_::route,
                    users::list::route, users::login::route}) {
    users::Route r = make();
    r.operation.operation["tags"] = OpenApiJson::array({"Users"});
    group.routes(r.operation, std::move(r.handler));
  }
  return group;
}

}  // namespace server::routers
