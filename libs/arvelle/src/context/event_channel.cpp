#include "arvelle/context/event_channel.hpp"

#include <atomic>
#include <tuple>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace arvelle {

namespace asio = boost::asio;

namespace detail {
struct EventChannelState {
  explicit EventChannelState(std::size_t capacity) : channel(asio::system_executor(), capacity) {}
  asio::experimental::concurrent_channel<void(boost::system::error_code, Event)> channel;
  std::atomic<bool> senders_gone{false};
};
}  // namespace detail

EventSender::EventSender(std::shared_ptr<detail::EventChannelState> state) : state_(std::move(state)) {}

EventSender::~EventSender() {
  state_->senders_gone = true;
  // A waiting receiver wakes up to the end; queued events stay for it to drain.
  if (!state_->channel.ready()) state_->channel.close();
}

asio::awaitable<Result<void>> EventSender::send(Event event) const {
  // Named, not bound: g++ 12 mis-destroys a structured binding of a co_await result.
  auto awaited_ec = co_await state_->channel.async_send(boost::system::error_code{}, std::move(event),
                                                        asio::as_tuple(asio::use_awaitable));
  auto& ec = std::get<0>(awaited_ec);
  if (ec) co_return tl::unexpected(AgentError::event_send("channel closed"));
  co_return Result<void>{};
}

EventReceiver::EventReceiver(std::shared_ptr<detail::EventChannelState> state) : state_(std::move(state)) {}

EventReceiver::~EventReceiver() { close(); }

void EventReceiver::close() {
  if (!state_) return;
  state_->channel.close();
  state_->channel.cancel();  // senders waiting for room fail too
}

asio::awaitable<std::optional<Event>> EventReceiver::receive() {
  if (!state_->channel.ready() && state_->senders_gone) co_return std::nullopt;
  // Named, not bound: g++ 12 mis-destroys a structured binding of a co_await result.
  auto awaited_ec = co_await state_->channel.async_receive(asio::as_tuple(asio::use_awaitable));
  auto& ec = std::get<0>(awaited_ec);
  auto& event = std::get<1>(awaited_ec);
  if (ec) co_return std::nullopt;
  co_return std::optional<Event>(std::move(event));
}

std::pair<std::shared_ptr<EventSender>, EventReceiver> event_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::EventChannelState>(capacity);
  return {std::make_shared<EventSender>(state), EventReceiver(state)};
}

}  // namespace arvelle
