/*
 * Pushes one folder-sync job for a newly created top-level folder base and logs the result. The
 * arguments are references that are still read after the wait for the queue, so the caller must
 * keep them alive until the coroutine has finished.
 */
#include "first_sync.hpp"

#include "conf/value_parsers.hpp"
#include "tracing/tracing.hpp"

namespace server::routers::knowledge_bases::new_ {
namespace {
constexpr const char* kTarget = "server::routers::knowledge_bases::new";
}  // namespace

boost::asio::awaitable<void> queue_first_sync(const AppState& state, const types::CreateKnowledgeBaseResponse& created,
                                              const std::string& source_path) {
  // Without a queue in the state, as with a child base or an empty path, this ends quietly.
  if (!created.is_folder || created.parent_id || source_path.empty() || !state.queue) co_return;
  // The response carries its ids as text, while the job needs numbers; if either can't be parsed,
  // no job is pushed.
  auto user = conf::parse::signed_number(created.created_by_user_id);
  auto team = conf::parse::signed_number(created.team_id);
  if (!user || !team) co_return;
  pipeline_job::task::SyncFolderIdentity job{*user, *team, source_path};
  // The push is made outside the co_await: g++ 12 may destroy its temporaries twice.
  auto pushing = state.queue->sync_folder(std::move(job));
  auto queued = co_await std::move(pushing);
  if (queued) {
    TRACE_INFO(kTarget, "Queued the first sync of folder {} for knowledge base {}", source_path, created.id);
  } else {
    TRACE_ERROR(kTarget, "Failed to queue the first sync of folder {}: {}", source_path, queued.error().display());
  }
}

}  // namespace server::routers::knowledge_bases::new_
