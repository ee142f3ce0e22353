#include "event_stream.hpp"

#include <tuple>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "tracing/tracing.hpp"

namespace server::routers::chat::event_stream {
namespace {

constexpr const char* kTarget = "server::routers::chat::completions";
using Clock = std::chrono::steady_clock;

// What the relay and its keep-alive share: when the reader last took a frame, whether an
// event frame is on its way, and whether the body has ended. Both take turns on the
// turn's strand, so none of it needs a lock.
struct Relay {
  Relay(std::shared_ptr<BodyChannel> body, std::chrono::milliseconds keep_alive)
      : body(std::move(body)), keep_alive(keep_alive) {}
  std::shared_ptr<BodyChannel> body;
  std::chrono::milliseconds keep_alive;
  Clock::time_point last_frame = Clock::now();
  bool sending = false;
  bool ended = false;
  std::shared_ptr<boost::asio::steady_timer> timer;
};

// The event's frame: its compact JSON never holds a raw line break (the writer escapes
// them inside strings), so it is one data line, built in one string.
std::string event_frame(const arvelle::Event& event) {
  constexpr std::string_view kOpen = "data: ", kEnd = "\n\n";
  std::string frame(kOpen);
  event.append_to(frame, kEnd.size());
  frame += kEnd;
  return frame;
}

// The turn's own run; its result is not wanted (failures travel as error events).
asio::awaitable<void> run_turn(std::unique_ptr<arvelle::Agent> agent, arvelle::Ctx ctx) {
  auto outcome = co_await ctx->run(std::move(agent));
  (void)outcome;
  ctx.reset();
}

std::int64_t us_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::microseconds>(to - from).count();
}

// Receives every event in order and hands each frame on; ends the body when the turn's
// channel closes or the reader has gone.
asio::awaitable<void> relay_events(std::shared_ptr<Relay> relay, arvelle::EventReceiver events, std::int64_t user_id,
                                   std::optional<TurnMarks> marks) {
  bool taken = true;
  while (taken) {
    auto batch = co_await events.receive_all();
    if (batch.empty()) break;
    const auto first_event = Clock::now();
    relay->sending = true;
    for (const auto& event : batch) {
      if (tracing::enabled(spdlog::level::trace, kTarget)) {
        TRACE_TRACE(kTarget, "[completions] [response] user_id: {} content: {}", user_id, event.serialize());
      }
      taken = co_await send_chunk(*relay->body, event_frame(event));
      if (marks) {
        TRACE_INFO(kTarget,
                   "[completions] [perf] first frame user_id: {} prepare_us={} setup_us={} first_event_us={} "
                   "written_us={}",
                   user_id, us_between(marks->received, marks->prepared), us_between(marks->prepared, marks->set_up),
                   us_between(marks->set_up, first_event), us_between(first_event, Clock::now()));
        marks.reset();
      }
      if (!taken) break;  // the reader went away: dropping `events` ends the turn at its next send
    }
    relay->sending = false;
    relay->last_frame = Clock::now();
  }
  events.close();
  relay->ended = true;
  relay->timer->cancel();
  co_await end_body(*relay->body);
}

// Sends ":\n\n" whenever `keep_alive` has passed since the last frame while no event
// frame is on its way.
asio::awaitable<void> keep_alive(std::shared_ptr<Relay> relay) {
  while (!relay->ended) {
    relay->timer->expires_at(relay->last_frame + relay->keep_alive);
    // Named, not bound: g++ 12 mis-destroys a structured binding of a co_await result.
    auto awaited_ec = co_await relay->timer->async_wait(asio::as_tuple(asio::use_awaitable));
    auto& ec = std::get<0>(awaited_ec);
    (void)ec;
    if (relay->ended) break;
    if (relay->sending || Clock::now() < relay->last_frame + relay->keep_alive) continue;
    relay->last_frame = Clock::now();
    if (!co_await send_chunk(*relay->body, kKeepAliveFrame)) break;
  }
}

}  // namespace

Response start(const asio::any_io_executor& executor, std::unique_ptr<arvelle::Agent> agent, arvelle::Ctx ctx,
               arvelle::EventReceiver events, std::int64_t user_id, std::chrono::milliseconds keep_alive_after,
               std::optional<TurnMarks> marks) {
  // The turn's parts race each other and cancel the losers (every run against its
  // cancellation, a plan layer's runs against their follow-up). Asio's cancellation
  // signals and parallel groups are not thread-safe: on a multi-threaded executor a
  // cancellation emitted while the loser sets up its wait is lost (the turn hangs) and a
  // group can end while it is still being launched. The turn takes turns on one strand.
  // The relay and its keep-alive (which share a timer) take turns on it too: an event
  // the turn sends then wakes the relay on the thread that runs the strand, not on
  // another thread, and the relay hands on what the turn queued whenever the turn waits.
  // A reader told the strand can take the frames there as well.
  asio::any_io_executor strand = asio::make_strand(executor);
  auto relay = std::make_shared<Relay>(make_body_channel(executor), keep_alive_after);
  relay->timer = std::make_shared<asio::steady_timer>(strand);
  asio::co_spawn(strand, run_turn(std::move(agent), std::move(ctx)), asio::detached);
  asio::co_spawn(strand, relay_events(relay, std::move(events), user_id, marks), asio::detached);
  asio::co_spawn(strand, keep_alive(relay), asio::detached);
  return stream_response(http::status::ok, "text/event-stream", relay->body, strand);
}

}  // namespace server::routers::chat::event_stream
