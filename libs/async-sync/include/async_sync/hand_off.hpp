#pragma once
// A bounded queue from one blocking producer thread to one coroutine consumer. The
// producer waits while the queue is full, so a slow consumer slows the producer instead
// of letting items pile up; the consumer's wait is an Asio operation that honours its
// cancellation slot. Either side may leave: the consumer by close() (the producer's next
// push fails), the producer by finish() (the consumer drains what is queued, then ends).
// Each side wakes the other only when it is waiting, and pop_all() takes every queued
// item at once, so a fast producer costs one consumer wake-up per batch, not per item.
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace async_sync {

template <class T>
class HandOff {
 public:
  explicit HandOff(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

  // Producer: queues the item, waiting while the queue is full. False when the consumer
  // has left or `stop` was requested; the item is then dropped.
  bool push(T item, std::stop_token stop = {}) {
    std::unique_lock g(mutex_);
    ++producers_waiting_;
    space_.wait(g, stop, [&] { return closed_ || items_.size() < capacity_; });
    --producers_waiting_;
    if (closed_ || stop.stop_requested()) return false;
    items_.push_back(std::move(item));
    wake_consumer(g);
    return true;
  }

  // Producer: nothing more will come.
  void finish() {
    std::unique_lock g(mutex_);
    finished_ = true;
    wake_consumer(g);
  }

  // Consumer: leaves; queued items are dropped, the producer's pushes fail and a waiting
  // pop ends.
  void close() {
    std::unique_lock g(mutex_);
    closed_ = true;
    items_.clear();
    space_.notify_all();
    wake_consumer(g);
  }

  // Consumer: the next item, or nothing once the producer has finished and all is taken.
  boost::asio::awaitable<std::optional<T>> pop() {
    for (;;) {
      {
        std::lock_guard g(mutex_);
        if (!items_.empty()) {
          T item = std::move(items_.front());
          items_.pop_front();
          wake_producer();
          co_return std::optional<T>(std::move(item));
        }
        if (finished_ || closed_) co_return std::nullopt;
      }
      co_await wait_for_item();
    }
  }

  // Consumer: every queued item in order (waiting for at least one), or none once the
  // producer has finished and all is taken.
  boost::asio::awaitable<std::deque<T>> pop_all() {
    for (;;) {
      {
        std::lock_guard g(mutex_);
        if (!items_.empty()) {
          std::deque<T> taken;
          taken.swap(items_);
          wake_producer();
          co_return taken;
        }
        if (finished_ || closed_) co_return std::deque<T>{};
      }
      co_await wait_for_item();
    }
  }

 private:
  using Handler = boost::asio::any_completion_handler<void(boost::system::error_code)>;
  struct Waiter {
    std::uint64_t id;
    Handler handler;
    boost::asio::any_io_executor executor;
  };

  // Called with the lock held.
  void wake_producer() {
    if (producers_waiting_ > 0) space_.notify_all();
  }

  void wake_consumer(std::unique_lock<std::mutex>& g) {
    if (!waiter_) return;
    Waiter w = std::move(*waiter_);
    waiter_.reset();
    g.unlock();
    boost::asio::post(w.executor, [h = std::move(w.handler)]() mutable { std::move(h)(boost::system::error_code{}); });
  }

  boost::asio::awaitable<void> wait_for_item() {
    auto executor = co_await boost::asio::this_coro::executor;
    // Named, not a temporary: GCC 12 destroys a temporary of a co_await expression twice
    // when the awaited operation ends by an exception (here: its cancellation).
    auto initiation = [this, executor](auto raw) {
      // The slot is the wrapped handler's: wrapping puts a forwarding state into the
      // raw handler's slot, which would replace anything assigned there before.
      Handler handler(std::move(raw));
      auto slot = boost::asio::get_associated_cancellation_slot(handler);
      std::unique_lock g(mutex_);
      const auto id = ++next_id_;
      // The slot lives in the handler: it is set up before the waiter is visible,
      // because once it is, a producer on another thread may complete the handler.
      if (slot.is_connected()) {
        slot.assign([this, id](boost::asio::cancellation_type) {
          std::unique_lock lock(mutex_);
          if (!waiter_ || waiter_->id != id) return;
          Waiter w = std::move(*waiter_);
          waiter_.reset();
          lock.unlock();
          boost::asio::post(w.executor, [h = std::move(w.handler)]() mutable {
            std::move(h)(boost::asio::error::operation_aborted);
          });
        });
      }
      waiter_ = Waiter{id, std::move(handler), executor};
      if (!items_.empty() || finished_ || closed_) wake_consumer(g);
    };
    co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(boost::system::error_code)>(
        std::move(initiation), boost::asio::use_awaitable);
  }

  std::mutex mutex_;
  std::condition_variable_any space_;
  std::deque<T> items_;
  std::size_t capacity_;
  int producers_waiting_ = 0;
  bool closed_ = false;
  bool finished_ = false;
  std::uint64_t next_id_ = 0;
  std::optional<Waiter> waiter_;
};

}  // namespace async_sync
