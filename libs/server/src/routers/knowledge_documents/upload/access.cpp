/*
 * Decides with a single query whether the caller may add to a knowledge base, from the base's team
 * and the caller's membership.
 */
#include "access.hpp"

#include "conf/config.hpp"

namespace server::routers::knowledge_documents::upload {

tl::expected<bool, std::string> may_add(const seaorm_db::DatabaseConnection& db, const AuthenticatedUser& user,
                                        std::int64_t knowledge_base_id, std::int64_t team_id) {
  const bool sees_everything = user.system_admin || conf::config()->mode == conf::Mode::Local;
  seaorm_db::pg::Params p;
  p.bind(knowledge_base_id).bind(team_id).bind(user.user_id).bind(sees_everything);
  // The base must match both id and team even when $4 is true; $4 lifts only the membership test.
  auto r = db.query(
      "SELECT 1 FROM knowledge_base kb WHERE kb.id = $1 AND kb.team_id = $2 AND ($4 OR EXISTS (SELECT 1 FROM "
      "team_users tu WHERE tu.team_id = kb.team_id AND tu.user_id = $3 AND tu.is_active))",
      p);
  if (!r) return tl::unexpected(r.error().display());
  return r->rows() > 0;
}

}  // namespace server::routers::knowledge_documents::upload
