// The database monitor: polls the folder knowledge bases and hands every outcome to the
// processor, waiting for room when the channel is full.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "blocking/pool.hpp"
#include "conf/config.hpp"
#include "seaorm_db/connection.hpp"
#include "seaorm_db/query/knowledge/base.hpp"
#include "state.hpp"
#include "tracing/tracing.hpp"

namespace local_sync {

namespace asio = boost::asio;

std::shared_ptr<KbChannel> setup_channel(const asio::any_io_executor& executor) {
  TRACE_DEBUG(kTarget, "Creating channel for root knowledge base communication");
  auto channel = std::make_shared<KbChannel>(executor, kKbChannelCapacity);
  TRACE_INFO(kTarget, "Created channel with buffer size {}", kKbChannelCapacity);
  return channel;
}

// The coroutine works on this state through a plain `this`, so the state must live until `stop`
// has seen `running` fall to zero.
void LocalSync::State::spawn_db_monitor() {
  TRACE_INFO(kTarget, "Spawning database monitor thread");
  asio::co_spawn(strand, monitor_database(), asio::detached);
}

asio::awaitable<void> LocalSync::State::handle_successful_query(Scan scan) {
  TRACE_TRACE(kTarget, "Successfully retrieved {} root knowledge bases", scan.bases.size());
  boost::system::error_code ec;
  KbMessage message(std::move(scan));
  // With 100 messages waiting the send suspends the monitor instead of dropping a scan, so polling
  // slows to the processor's pace.
  co_await channel->async_send(boost::system::error_code(), std::move(message),
                               asio::redirect_error(asio::use_awaitable, ec));
  if (ec && stopping) co_return;  // the channel closes when the service stops
  if (ec) {
    TRACE_ERROR(kTarget, "Failed to send root knowledge bases to main thread: {}, error details: {}", "channel closed",
                ec.message());
  } else {
    TRACE_TRACE(kTarget, "Successfully sent root knowledge bases to main thread");
  }
}

// The error takes the same channel as the scans, so the processor sees the outcomes in poll order;
// the monitor then polls on as usual.
asio::awaitable<void> LocalSync::State::handle_failed_query(seaorm_db::DataBaseErr error) {
  TRACE_ERROR(kTarget, "Error querying root knowledge bases: {}, error details: {}", error.display(), error.debug());
  boost::system::error_code ec;
  // Made outside the co_await: g++ 12 destroys such temporaries twice.
  KbMessage message(std::move(error));
  co_await channel->async_send(boost::system::error_code(), std::move(message),
                               asio::redirect_error(asio::use_awaitable, ec));
  if (ec && !stopping)
    TRACE_ERROR(kTarget, "Failed to send error to main thread: {}, error details: {}", "channel closed", ec.message());
}

asio::awaitable<void> LocalSync::State::monitor_database() {
  ++running;
  TRACE_INFO(kTarget, "Database monitor thread started");
  while (!stopping) {
    TRACE_DEBUG(kTarget, "Querying root knowledge bases from database");
    auto query = [] {
      return seaorm_db::query::knowledge::base::KnowledgeBaseQuery::select_all_by_is_folder(seaorm_db::get_db(), true);
    };
    // Taken before the query, not after it: a root handed over while the query runs may be missing
    // from the rows, and `process_kb_changes` keeps it because it is newer than this time.
    const auto begun = std::chrono::steady_clock::now();
    // The query blocks, so it runs on the pool and leaves the strand free for the processor and
    // `add_folder`. `stopping` may be set meanwhile, hence the test after it.
    auto rows = co_await blocking::run(query);
    if (stopping) break;
    if (rows) {
      // Made outside the co_await: g++ 12 destroys such temporaries twice.
      auto handing = handle_successful_query(Scan{std::move(*rows), begun});
      co_await std::move(handing);
    } else {
      auto telling = handle_failed_query(std::move(rows.error()));
      co_await std::move(telling);
    }
    // A stop during the send has already cancelled the timer, which was not waiting then. Without
    // this test the loop would start a full wait and `stop` would sit through it.
    if (stopping) break;
    const std::int64_t seconds = conf::config()->knowledge_base_scan_interval;
    TRACE_TRACE(kTarget, "Waiting {} seconds before next database check", seconds);
    // The interval counts from the end of a poll and is read anew each round. Zero or a negative
    // value becomes 1 second, so the loop cannot spin.
    monitor_timer.expires_after(std::chrono::seconds(seconds > 0 ? seconds : 1));
    boost::system::error_code ec;
    co_await monitor_timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  --running;
}

}  // namespace local_sync
