#pragma once
// Model runs of the chunk jobs wait for a free run here, in their coroutine, and only
// then go to the blocking pool. A pool thread that waited inside the model for a run to
// end would be held from all other blocking work: a burst of chunks (twenty pasted texts)
// otherwise fills the pool with waiters, and every database call of the program, the
// uploads' among them, queues behind them.
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <tl/expected.hpp>

namespace pipeline_job::task::chunk {

class ModelSlots {
 public:
  // `slots` runs at once; 0: no limit (a method that runs no model).
  explicit ModelSlots(std::size_t slots);

  // Frees its slot when it goes.
  class Held {
   public:
    Held() = default;
    Held(Held&& other) noexcept;
    Held& operator=(Held&& other) noexcept;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held();

   private:
    friend class ModelSlots;
    explicit Held(ModelSlots* owner) : owner_(owner) {}
    ModelSlots* owner_ = nullptr;
  };

  // A slot at once if one is free, else in turn as slots come back; a stopped wait (the
  // job stopped) is an error and takes none.
  boost::asio::awaitable<tl::expected<Held, boost::system::error_code>> take();

 private:
  struct Waiter;
  void give_back();

  const bool limited_;
  std::mutex mutex_;  // guards the two below and each waiter's `granted`
  std::size_t free_;
  std::deque<std::shared_ptr<Waiter>> waiting_;
};

}  // namespace pipeline_job::task::chunk
