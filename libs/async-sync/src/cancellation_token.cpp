#include "async_sync/cancellation_token.hpp"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace async_sync {

namespace asio = boost::asio;
using Handler = asio::any_completion_handler<void(boost::system::error_code)>;

struct CancellationToken::State {
  struct Waiter {
    std::uint64_t id;
    Handler handler;
    asio::any_io_executor executor;
  };
  std::mutex mutex;
  bool cancelled = false;
  std::uint64_t next_id = 0;
  std::vector<std::weak_ptr<State>> children;
  std::vector<Waiter> waiters;

  static void complete(Waiter waiter, boost::system::error_code ec) {
    asio::post(waiter.executor, [h = std::move(waiter.handler), ec]() mutable { std::move(h)(ec); });
  }

  void cancel() {
    std::vector<std::weak_ptr<State>> to_cancel;
    std::vector<Waiter> to_wake;
    {
      std::lock_guard g(mutex);
      if (cancelled) return;
      cancelled = true;
      to_cancel = std::move(children);
      to_wake = std::move(waiters);
    }
    for (auto& w : to_wake) complete(std::move(w), {});
    // Iterative walk: a deep chain of child tokens must not deepen the stack.
    while (!to_cancel.empty()) {
      auto child = to_cancel.back().lock();
      to_cancel.pop_back();
      if (!child) continue;
      std::vector<Waiter> wake;
      {
        std::lock_guard g(child->mutex);
        if (child->cancelled) continue;
        child->cancelled = true;
        for (auto& c : child->children) to_cancel.push_back(std::move(c));
        child->children.clear();
        wake = std::move(child->waiters);
      }
      for (auto& w : wake) complete(std::move(w), {});
    }
  }
};

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}

CancellationToken CancellationToken::child_token() const {
  auto child = std::make_shared<State>();
  std::lock_guard g(state_->mutex);
  if (state_->cancelled) {
    child->cancelled = true;
  } else {
    std::erase_if(state_->children, [](const std::weak_ptr<State>& w) { return w.expired(); });
    state_->children.push_back(child);
  }
  return CancellationToken(child);
}

void CancellationToken::cancel() const { state_->cancel(); }

bool CancellationToken::is_cancelled() const {
  std::lock_guard g(state_->mutex);
  return state_->cancelled;
}

asio::awaitable<void> CancellationToken::cancelled() const {
  auto state = state_;
  auto executor = co_await asio::this_coro::executor;
  // Named, not a temporary: GCC 12 destroys a temporary of a co_await expression twice
  // when the awaited operation ends by an exception (here: its cancellation).
  auto initiation = [state, executor](auto raw) {
    // The slot is the wrapped handler's: wrapping puts a forwarding state into the raw
    // handler's slot, which would replace anything assigned there before.
    Handler handler(std::move(raw));
    auto slot = asio::get_associated_cancellation_slot(handler);
    std::unique_lock g(state->mutex);
    if (state->cancelled) {
      g.unlock();
      State::complete(State::Waiter{0, std::move(handler), executor}, {});
      return;
    }
    const auto id = ++state->next_id;
    // Set up before the waiter is visible: once it is, a cancel on another thread may
    // complete the handler, and the slot lives in it.
    if (slot.is_connected()) {
      slot.assign([weak = std::weak_ptr<State>(state), id](asio::cancellation_type) {
        auto s = weak.lock();
        if (!s) return;
        std::unique_lock lock(s->mutex);
        auto it = std::find_if(s->waiters.begin(), s->waiters.end(), [id](auto& w) { return w.id == id; });
        if (it == s->waiters.end()) return;
        auto waiter = std::move(*it);
        s->waiters.erase(it);
        lock.unlock();
        State::complete(std::move(waiter), asio::error::operation_aborted);
      });
    }
    state->waiters.push_back(State::Waiter{id, std::move(handler), executor});
  };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void(boost::system::error_code)>(std::move(initiation),
                                                                                                asio::use_awaitable);
}

}  // namespace async_sync
