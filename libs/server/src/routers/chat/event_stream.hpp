#pragma once
// A chat turn after its checks: the detached run of the top-level agent and the
// server-sent-event body that relays the turn's events to the caller.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include <boost/asio/any_io_executor.hpp>

#include "arvelle/context/agent_context.hpp"
#include "arvelle/core/agent.hpp"
#include "server/http.hpp"

namespace server::routers::chat::event_stream {

inline constexpr std::chrono::seconds kKeepAlive{5};
inline constexpr const char* kKeepAliveFrame = ":\n\n";

// When a turn's request came in, its checks and reads ended (session, history, bases)
// and its agent was set up: the first frame's log line says how long each step took
// ("[completions] [perf] first frame user_id: 7 prepare_us=… setup_us=… first_event_us=…
// written_us=…").
struct TurnMarks {
  std::chrono::steady_clock::time_point received, prepared, set_up;
};

// Starts the run task on a strand of `executor` (nothing awaits it) and answers 200
// "text/event-stream": one "data: <event JSON>\n\n" frame per event in channel order,
// ":\n\n" after `keep_alive` without one, the end once the turn's channel closes. The
// body holds only a few frames, so a slow reader holds the turn back (the body's and the
// channel's room run out and the agents wait); a reader that goes away drops the
// receiving end, and the turn ends at its next send. The response names the turn's strand
// as the body's writer.
Response start(const boost::asio::any_io_executor& executor, std::unique_ptr<arvelle::Agent> agent, arvelle::Ctx ctx,
               arvelle::EventReceiver events, std::int64_t user_id, std::chrono::milliseconds keep_alive = kKeepAlive,
               std::optional<TurnMarks> marks = std::nullopt);

}  // namespace server::routers::chat::event_stream
