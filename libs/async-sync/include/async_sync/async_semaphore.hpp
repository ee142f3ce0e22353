#pragma once
// A counting semaphore for coroutines: a bounded number of permits held at once, waiters
// served in arrival order, a wait that ends when its caller is cancelled.
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <tl/expected.hpp>

namespace async_sync {

namespace detail {
struct TurnWaiter;
}

class AsyncSemaphore {
 public:
  // `permits` held at once; 0: no limit.
  explicit AsyncSemaphore(std::size_t permits);

  // Gives its permit back when it goes.
  class Permit {
   public:
    Permit() = default;
    Permit(Permit&& other) noexcept;
    Permit& operator=(Permit&& other) noexcept;
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit();

   private:
    friend class AsyncSemaphore;
    explicit Permit(AsyncSemaphore* owner) : owner_(owner) {}
    AsyncSemaphore* owner_ = nullptr;
  };

  // A permit at once if one is free, else in turn as permits come back; a cancelled wait
  // is an error and takes none.
  boost::asio::awaitable<tl::expected<Permit, boost::system::error_code>> acquire();

 private:
  void give_back();

  const bool limited_;
  std::mutex mutex_;  // guards the two below and each waiter's `granted`
  std::size_t free_;
  std::deque<std::shared_ptr<detail::TurnWaiter>> waiting_;
};

}  // namespace async_sync
