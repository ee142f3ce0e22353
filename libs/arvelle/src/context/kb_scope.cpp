/*
 * Turns the request's metadata and user into the limits of a knowledge base search.
 * build_kb_search_filter collects the team, user and base ids named in the metadata without
 * touching the database, while search_scope reads the user's admin flag on the blocking pool and
 * asks PermissionQuery what that caller may search. Both use an empty optional for "nothing to
 * limit by", which in search_scope is separate from an error.
 */
#include "arvelle/context/agent_context.hpp"
#include "blocking/pool.hpp"
#include "conf/config.hpp"
#include "seaorm_db/connection.hpp"

namespace arvelle {

namespace asio = boost::asio;
using seaorm_db::query::permission::Caller;
using seaorm_db::query::permission::PermissionQuery;
using seaorm_db::query::permission::SearchScope;

std::optional<search::kb_search::SearchFilter> AgentContext::build_kb_search_filter() const {
  search::kb_search::SearchFilter filter;
  auto list = [this](std::string_view key) { return meta_i64_array(key).value_or(std::vector<std::int64_t>{}); };
  std::vector<std::int64_t> team_ids = list("team_ids");
  // The single id joins the list: team_ids [4] with team_id 7 gives {4, 7}. The user ids below are
  // merged the same way.
  if (auto team = meta_i64("team_id")) team_ids.push_back(*team);
  std::vector<std::int64_t> user_ids = list("user_ids");
  if (auto user = user_id()) user_ids.push_back(*user);
  std::vector<std::int64_t> kb_ids = list("kb_ids");
  // doc_ids is not part of this test, so a request that names just documents gets no filter at
  // all.
  if (team_ids.empty() && user_ids.empty() && kb_ids.empty()) return std::nullopt;
  filter.team_ids = std::move(team_ids);
  filter.user_ids = std::move(user_ids);
  filter.knowledge_base_ids = std::move(kb_ids);
  filter.doc_ids = list("doc_ids");
  filter.purposes = {meta_string("intention").value_or("knowledge_qa")};
  return filter;
}

asio::awaitable<Result<std::optional<SearchScope>>> AgentContext::search_scope() const {
  const auto user = user_id();
  if (!user) co_return std::optional<SearchScope>();
  auto read = [db = db ? *db : seaorm_db::get_db(),
               user = *user]() -> tl::expected<std::optional<SearchScope>, std::string> {
    seaorm_db::pg::Params p;
    p.bind(user);
    auto found = db.query("SELECT system_admin FROM users WHERE id = $1", p);
    if (!found) return tl::unexpected(found.error().display());
    // An id without a users row ends like a missing user, with an empty scope and no error; only a
    // failed query becomes KbSearchError.
    if (found->rows() == 0) return std::optional<SearchScope>();
    const bool admin = found->row(0).get<bool>(0).value_or(false);
    const Caller caller{user, admin, conf::config()->mode == conf::Mode::Local};
    auto scope = PermissionQuery::search_scope(db, caller);
    if (!scope) return tl::unexpected(scope.error().display());
    return std::optional<SearchScope>(std::move(*scope));
  };
  auto scope = co_await blocking::run(read);
  if (!scope) co_return tl::unexpected(AgentError::of(AgentError::Kind::KbSearchError, scope.error()));
  co_return std::move(*scope);
}

}  // namespace arvelle
