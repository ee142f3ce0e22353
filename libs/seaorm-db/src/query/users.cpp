/*
 * Finds one user by exact name, with an empty optional when nobody has it and an error only when
 * the read fails.
 */
#include "seaorm_db/query/users.hpp"

namespace seaorm_db::query::users {

Result<std::optional<entities::users::Model>> UserQuery::select_by_name(const DatabaseConnection& db,
                                                                        const std::string& name) {
  pg::Params p;
  auto rows = entities::users::Ops::select(db, "name = " + p.add(name), p, "LIMIT 1");
  // Starts as "no such user", which stands when the read succeeds without rows.
  tl::expected<std::optional<entities::users::Model>, DbErr> out = std::nullopt;
  if (!rows) out = tl::unexpected(rows.error());
  else if (!rows->empty()) out = std::move(rows->front());
  return wrapped_then_logged(std::move(out));
}

}  // namespace seaorm_db::query::users
