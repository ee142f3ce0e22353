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
  // With room in the channel the event goes in without suspending (and without a
  // thread hop back); try_send leaves `event` untouched when it fails.
  if (state_->channel.try_send(boost::system::error_code{}, std::move(event))) co_return Result<void>{};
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
  // A queued event is taken without suspending.
  std::optional<Event> taken;
  if (state_->channel.try_receive([&taken](boost::system::error_code ec, Event event) {
        if (!ec) taken = std::move(event);
      }))
    co_return taken;
  // Named, not bound: g++ 12 mis-destroys a structured binding of a co_await result.
  auto awaited_ec = co_await state_->channel.async_receive(asio::as_tuple(asio::use_awaitable));
  auto& ec = std::get<0>(awaited_ec);
  auto& event = std::get<1>(awaited_ec);
  if (ec) co_return std::nullopt;
  co_return std::optional<Event>(std::move(event));
}

asio::awaitable<std::vector<Event>> EventReceiver::receive_all() {
  std::vector<Event> taken;
  auto first = co_await receive();
  if (!first) co_return taken;
  taken.push_back(std::move(*first));
  const auto room = state_->channel.capacity();
  while (taken.size() <= room && state_->channel.try_receive([&taken](boost::system::error_code ec, Event event) {
    if (!ec) taken.push_back(std::move(event));
  })) {
  }
  co_return taken;
}

std::pair<std::shared_ptr<EventSender>, EventReceiver> event_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::EventChannelState>(capacity);
  return {std::make_shared<EventSender>(state), EventReceiver(state)};
}

}  // namespace arvelle
