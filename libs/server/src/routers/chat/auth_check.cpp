/*
 * Decides what a user may do with a chat session, and whether a user belongs to a team. auth_check
 * tries the grounds for access in turn: global privilege, then being the session's creator, then
 * the roles held in the session's team. Its result separates refusals from failures: NotFound and
 * None are ordinary Permission values, while a RespError means that the question could not be
 * answered.
 */
#include "conf/config.hpp"
#include "routes.hpp"
#include "seaorm_db/entities/sea_orm_active_enums.hpp"
#include "seaorm_db/pg/result.hpp"
#include "server/fault.hpp"
#include "server/request/ids.hpp"
#include "tracing/tracing.hpp"

namespace server::routers::chat {
namespace {
constexpr const char* kTarget = "server::routers::chat";
}

tl::expected<Permission, RespError> auth_check(const seaorm_db::DatabaseConnection& db, const AuthenticatedUser& user,
                                               const std::string& session_id) {
  // Returns before the id is parsed or looked up, so these callers get ReadWrite even for a
  // session that does not exist.
  if (user.system_admin || conf::config()->mode == conf::Mode::Local) return Permission::ReadWrite;
  auto id = request::ids::id_from_text(session_id);
  if (!id) return tl::unexpected(id.error());
  seaorm_db::pg::Params p;
  auto session =
      db.query("SELECT created_by_user_id, team_id FROM chat_sessions WHERE id = " + p.add(*id) + " LIMIT 1", p);
  // A session the database could not read is no session that does not exist: the caller
  // hears why (a server away for now answers as such).
  if (!session) {
    TRACE_FAILURE(kTarget, "Failed to read chat session {}: {}", session_id, session.error().display());
    return tl::unexpected(RespError(http::status::internal_server_error, session.error().display()));
  }
  if (session->rows() == 0) {
    TRACE_ERROR(kTarget, "Chat session not found with ID {}", session_id);
    return Permission::NotFound;
  }
  auto creator = session->row(0).get<std::int64_t>("created_by_user_id");
  auto team = session->row(0).get<std::int64_t>("team_id");
  if (!creator || !team)
    return tl::unexpected(RespError(http::status::internal_server_error, "unreadable chat session"));
  // The creator keeps write access without a look at team_users, hence even after leaving the
  // team.
  if (*creator == user.user_id) return Permission::ReadWrite;
  seaorm_db::pg::Params r;
  auto roles = db.query("SELECT roles::text[] AS roles FROM team_users WHERE user_id = " + r.add(user.user_id) +
                            " AND team_id = " + r.add(*team) + " AND is_active",
                        r);
  if (!roles) return tl::unexpected(RespError(http::status::internal_server_error, roles.error().display()));
  // Stays None when the user has no active membership row in the team.
  Permission best = Permission::None;
  for (int i = 0; i < roles->rows(); ++i) {
    auto held = roles->row(i).get<std::vector<seaorm_db::entities::Role>>("roles");
    if (!held) return tl::unexpected(RespError(http::status::internal_server_error, held.error().display()));
    for (auto role : *held) {
      // Collaborator only lifts None to ReadOnly and any other role gives ReadWrite, so the
      // strongest role wins in whatever order they come.
      if (role == seaorm_db::entities::Role::Collaborator) {
        if (best == Permission::None) best = Permission::ReadOnly;
      } else {
        best = Permission::ReadWrite;
      }
    }
  }
  return best;
}

// Inactive memberships do not count, and a team without a matching row gives false rather than an
// error.
tl::expected<bool, RespError> is_team_member(const seaorm_db::DatabaseConnection& db, std::int64_t user_id,
                                             std::int64_t team_id) {
  seaorm_db::pg::Params p;
  auto r = db.query("SELECT 1 FROM team_users WHERE user_id = " + p.add(user_id) + " AND team_id = " + p.add(team_id) +
                        " AND is_active LIMIT 1",
                    p);
  if (!r) return tl::unexpected(RespError(http::status::internal_server_error, r.error().display()));
  return r->rows() > 0;
}

}  // namespace server::routers::chat
