#pragma once
// A cancellation token shared by copies: cancelling any copy cancels them all and every
// child token made from it (children of children included), never the parent. A
// coroutine can wait for the cancellation; that wait is itself an Asio operation that
// honours the cancellation slot of whoever awaits it, so it can lose a race and be
// abandoned.
#include <memory>

#include <boost/asio/awaitable.hpp>

namespace async_sync {

class CancellationToken {
 public:
  CancellationToken();  // a new root token, not cancelled

  // A new token cancelled together with this one (and already cancelled when this is).
  CancellationToken child_token() const;
  void cancel() const;
  bool is_cancelled() const;
  // Completes once the token is cancelled (at once when it already is).
  boost::asio::awaitable<void> cancelled() const;

  // Copies share one token.
  bool same_as(const CancellationToken& other) const { return state_ == other.state_; }

 private:
  struct State;
  explicit CancellationToken(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace async_sync
