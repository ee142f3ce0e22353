/*
 * Hands a newly created top-level folder to the local sync service; where a condition is not met
 * it ends quietly, so the creation still succeeds.
 */
#include "new_folder.hpp"

#include "conf/value_parsers.hpp"

namespace server::routers::knowledge_bases::new_ {

// The parameters are references, so the caller must keep the objects alive until the await has
// finished.
boost::asio::awaitable<void> watch_new_folder(const AppState& state, const types::CreateKnowledgeBaseResponse& created,
                                              const std::string& source_path) {
  if (!created.is_folder || created.parent_id || source_path.empty() || !state.local_sync) co_return;
  // The response carries its ids as text, while the service takes numbers.
  auto id = conf::parse::signed_number(created.id);
  auto user = conf::parse::signed_number(created.created_by_user_id);
  auto team = conf::parse::signed_number(created.team_id);
  if (!id || !user || !team) co_return;
  local_sync::FolderBase base{*id, created.name, *user, *team, source_path};
  // The call is made outside the co_await: g++ 12 may destroy its temporaries twice.
  auto adding = state.local_sync->add_folder(std::move(base));
  co_await std::move(adding);
}

}  // namespace server::routers::knowledge_bases::new_
