// Start and stop of the watch service: the watcher, the channel, then the database
// monitor and the knowledge-base processor, all on one strand; and the hand-over of a
// folder's base created through the API.
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "state.hpp"
#include "tracing/tracing.hpp"

namespace local_sync {

namespace asio = boost::asio;

LocalSync::State::State(asio::any_io_executor executor, pipeline_job::ApalisConn conn, Options opts)
    : strand(asio::make_strand(executor)), queue(std::move(conn)), options(opts), monitor_timer(strand) {}

tl::expected<std::shared_ptr<LocalSync>, std::string> LocalSync::start(asio::any_io_executor executor,
                                                                       pipeline_job::ApalisConn queue,
                                                                       Options options) {
  auto state = std::make_shared<State>(executor, std::move(queue), options);
  // Made before anything runs: a folder's base may be handed over before the first scan.
  TRACE_DEBUG(kTarget, "Initializing file system monitor");
  auto made = fs_watch::Watcher::create(options.debounce);
  if (!made) {
    TRACE_ERROR(kTarget, "Failed to initialize file system monitor: {}", made.error());
    return tl::unexpected("Failed to initialize file system monitor: " + made.error());
  }
  state->watcher = std::move(*made);
  TRACE_INFO(kTarget, "File system monitor initialized successfully");
  state->channel = setup_channel(state->strand);
  state->spawn_db_monitor();
  state->spawn_kb_processor();
  return std::shared_ptr<LocalSync>(new LocalSync(state));
}

asio::awaitable<void> LocalSync::add_folder(FolderBase base) {
  // On the strand, which alone keeps the roots; the caller goes on on its own executor.
  auto take = [](std::shared_ptr<State> s, FolderBase base) -> asio::awaitable<void> {
    if (s->stopping || s->roots.count(base.id)) co_return;
    TRACE_INFO(kTarget, "Knowledge base {} was created for folder {}", base.id, base.path);
    Root root{base.id, std::move(base.name), base.user_id, base.team_id, std::move(base.path), false, nullptr, nullptr,
              {}};
    s->handle_new_kbs({std::move(root)});
  };
  auto taking = asio::co_spawn(state_->strand, take(state_, std::move(base)), asio::use_awaitable);
  co_await std::move(taking);
}

asio::awaitable<void> LocalSync::stop() {
  auto s = state_;
  co_await asio::dispatch(asio::bind_executor(s->strand, asio::use_awaitable));
  s->stopping = true;
  s->monitor_timer.cancel();
  s->channel->close();
  for (auto& [id, root] : s->roots) {
    if (root.periodic) root.periodic->timer.cancel();
    // Also lets a send that waits on the watcher's thread go.
    if (root.events) root.events->close();
  }
  asio::steady_timer poll(s->strand);
  while (s->running > 0) {
    poll.expires_after(std::chrono::milliseconds(20));
    boost::system::error_code ec;
    co_await poll.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  // The watcher's thread ends here; a handler that runs is waited for.
  s->watcher.reset();
  TRACE_INFO(kTarget, "Local folder sync stopped");
}

}  // namespace local_sync
