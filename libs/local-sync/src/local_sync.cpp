// Start and stop of the watch service: the channel, then the database monitor, then the
// knowledge-base processor, all on one strand.
#include <boost/asio/bind_executor.hpp>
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
  state->channel = setup_channel(state->strand);
  state->spawn_db_monitor();
  state->spawn_kb_processor();
  return std::shared_ptr<LocalSync>(new LocalSync(state));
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
