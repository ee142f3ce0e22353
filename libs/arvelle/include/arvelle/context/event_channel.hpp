#pragma once
// The bounded channel of a turn's events: many senders (every agent and tool of the
// turn), one receiver (the chat API's relay). A send waits while the channel is full.
// When the receiver is dropped every send fails; when the last sender is dropped the
// receiver drains what is queued and then sees the end.
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "arvelle/error.hpp"
#include "arvelle/event.hpp"

namespace arvelle {

namespace detail {
struct EventChannelState;
}

class EventSender {
 public:
  explicit EventSender(std::shared_ptr<detail::EventChannelState> state);
  ~EventSender();
  EventSender(const EventSender&) = delete;
  EventSender& operator=(const EventSender&) = delete;

  // Fails with EventSendError "channel closed" once the receiver is gone.
  boost::asio::awaitable<Result<void>> send(Event event) const;

 private:
  std::shared_ptr<detail::EventChannelState> state_;
};

class EventReceiver {
 public:
  explicit EventReceiver(std::shared_ptr<detail::EventChannelState> state);
  ~EventReceiver();
  EventReceiver(EventReceiver&&) noexcept = default;
  EventReceiver& operator=(EventReceiver&&) noexcept = default;

  // The next event in channel order; nothing once every sender is gone and all is taken.
  boost::asio::awaitable<std::optional<Event>> receive();
  // The next event and those queued behind it (at most a channel's worth), in channel
  // order; empty once every sender is gone and all is taken. Taking them together frees
  // the channel's room at once, so a sender waiting for room wakes once per batch.
  boost::asio::awaitable<std::vector<Event>> receive_all();
  // Drops the receiving end now (as destruction does).
  void close();

 private:
  std::shared_ptr<detail::EventChannelState> state_;
};

// A new channel: the sending end (shared by the turn) and the receiving end.
std::pair<std::shared_ptr<EventSender>, EventReceiver> event_channel(std::size_t capacity);

}  // namespace arvelle
