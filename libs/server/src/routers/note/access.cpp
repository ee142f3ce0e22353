/*
 * Turns permission lookups and single-row reads into results a note handler can pass on as they
 * are: a row or an empty success, or a RespError whose status is already chosen. The row readers
 * share one template and the permission checks share one comparison, so a change to either reaches
 * all of them. The calls query the database directly, and the get and delete handlers reach them
 * through blocking::run.
 */
#include "access.hpp"

#include "server/request/ids.hpp"

namespace server::routers::note::access {
namespace {

using seaorm_db::query::permission::PermissionQuery;

RespError forbidden() { return RespError(http::status::forbidden, "Insufficient permissions"); }

// A failed lookup becomes a 500, kept apart from the 403 so that a database fault does not read as
// a refusal.
tl::expected<void, RespError> require(const seaorm_db::query::Result<Permission>& p, Permission needed) {
  if (!p) return tl::unexpected(RespError(http::status::internal_server_error, p.error().display()));
  // Standing ReadOnly with ReadWrite needed is refused; with ReadOnly needed anything but None
  // passes.
  if (*p == Permission::None || (needed == Permission::ReadWrite && *p != Permission::ReadWrite)) {
    return tl::unexpected(forbidden());
  }
  return {};
}

// Three outcomes: an error when the query fails, an empty optional when no row has the id,
// otherwise the row, moved out of the result.
template <class Ops>
auto find_by_id(const seaorm_db::DatabaseConnection& db, std::int64_t id)
    -> tl::expected<std::optional<typename Ops::Model>, RespError> {
  seaorm_db::pg::Params p;
  auto rows = Ops::select(db, "id = " + p.add(id), p);
  if (!rows) return tl::unexpected(database_error(rows.error()));
  if (rows->empty()) return std::optional<typename Ops::Model>();
  return std::optional<typename Ops::Model>(std::move(rows->front()));
}

}  // namespace

RespError database_error(const seaorm_db::DbErr& e) {
  return RespError(response::database_status(e), e.display());
}

tl::expected<std::int64_t, RespError> parse_id(const std::string& text) { return request::ids::id_from_text(text); }

tl::expected<std::optional<seaorm_db::entities::notes::Model>, RespError> find_note(
    const seaorm_db::DatabaseConnection& db, std::int64_t id) {
  return find_by_id<seaorm_db::entities::notes::Ops>(db, id);
}

tl::expected<std::optional<seaorm_db::entities::note_mapping::Model>, RespError> find_mapping(
    const seaorm_db::DatabaseConnection& db, std::int64_t id) {
  return find_by_id<seaorm_db::entities::note_mapping::Ops>(db, id);
}

tl::expected<void, RespError> require_note(const seaorm_db::DatabaseConnection& db, const AuthenticatedUser& user,
                                           std::int64_t note_id, Permission needed) {
  return require(PermissionQuery::note_permission(db, permission_caller(user), note_id), needed);
}

tl::expected<void, RespError> require_mapping(const seaorm_db::DatabaseConnection& db, const AuthenticatedUser& user,
                                              std::int64_t mapping_id) {
  return require(PermissionQuery::note_mapping_permission(db, permission_caller(user), mapping_id),
                 Permission::ReadOnly);
}

tl::expected<void, RespError> require_team(const seaorm_db::DatabaseConnection& db, const AuthenticatedUser& user,
                                           std::int64_t team_id) {
  auto allowed = require(PermissionQuery::team_permission(db, permission_caller(user), team_id), Permission::ReadOnly);
  // Only the refusal is swapped for the other 403 text; a 500 from a failed lookup goes out
  // unchanged.
  if (!allowed && allowed.error().status() == http::status::forbidden) return tl::unexpected(response::permission_denied());
  return allowed;
}

}  // namespace server::routers::note::access
