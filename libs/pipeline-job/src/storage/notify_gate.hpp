#pragma once
// Workers woken by a notification fetch until the queue is empty, so a burst of pushes
// needs one notification, not one each (idle workers also look on their own now and
// then). The gate lets one push in every few milliseconds notify.
#include <atomic>
#include <chrono>
#include <cstdint>

namespace pipeline_job::storage {

class NotifyGate {
 public:
  bool should_notify() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    auto last = last_.load(std::memory_order_relaxed);
    return now - last > kEvery && last_.compare_exchange_strong(last, now);
  }

 private:
  static constexpr std::int64_t kEvery =
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::milliseconds(10)).count();
  std::atomic<std::int64_t> last_{0};
};

}  // namespace pipeline_job::storage
