#pragma once
// How long at least one run of something (a model, a served request) was going: the
// wall time it took from its callers, whatever the number of runs at once.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace utils {

class BusyClock {
 public:
  // Counts the time from its construction to its end as busy.
  class Run {
   public:
    explicit Run(BusyClock& clock) : clock_(clock) { clock_.enter(); }
    ~Run() { clock_.leave(); }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

   private:
    BusyClock& clock_;
  };

  // Busy time so far, a run in progress counted up to now.
  std::chrono::nanoseconds busy() const;
  // Runs begun so far.
  std::uint64_t runs() const;
  // The most runs that were going at once.
  std::size_t max_at_once() const;

 private:
  using Clock = std::chrono::steady_clock;
  void enter();
  void leave();

  mutable std::mutex mutex_;
  std::size_t active_ = 0;
  std::size_t max_active_ = 0;
  Clock::time_point since_{};
  std::chrono::nanoseconds total_{};
  std::uint64_t runs_ = 0;
};

}  // namespace utils
