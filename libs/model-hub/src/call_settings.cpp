/*
 * Gives the retry loop its clock and its waits. Backoff yields growing, jittered waits until a
 * time budget is spent, and the clock both measures that budget and sleeps so that a stop token
 * can cut the sleep short.
 */
#include "model_hub/call_settings.hpp"

#include <condition_variable>
#include <mutex>
#include <random>

namespace model_hub {
namespace {

class SteadyClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
  // The predicate is constantly false, so only the timeout or a stop request ends the wait; true
  // means the full time passed without a stop.
  bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) const override {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    return !cv.wait_for(lock, stop, duration, [] { return false; }) && !stop.stop_requested();
  }
};

}  // namespace

std::shared_ptr<const Clock> steady_clock() {
  static const auto clock = std::make_shared<const SteadyClock>();
  return clock;
}

Backoff::Backoff(const CallSettings& settings)
    : clock_(settings.clock ? settings.clock : steady_clock()),
      jitter_(settings.jitter),
      start_(clock_->now()),
      current_ms_(static_cast<double>(kInitial.count())) {
  // One engine per thread, drawn from only when a retry waits: seeding one for every call
  // was a measurable part of a loopback call.
  if (!jitter_) {
    jitter_ = [] {
      thread_local std::mt19937_64 engine{std::random_device{}()};
      return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
    };
  }
}

std::optional<std::chrono::milliseconds> Backoff::next() {
  const double max_interval = static_cast<double>(kMaxInterval.count());
  // With the default jitter the factor lies in [0.5, 1.5): a step of 1000 ms waits from 500 to
  // just under 1500 ms.
  double wait = current_ms_ * (0.5 + jitter_());
  current_ms_ = current_ms_ >= max_interval / 1.5 ? max_interval : current_ms_ * 1.5;
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock_->now() - start_);
  auto wait_ms = std::chrono::milliseconds(static_cast<std::int64_t>(wait));
  // The wait is charged in advance: one that would end past the budget is not begun.
  if (elapsed > kMaxElapsed || elapsed + wait_ms > kMaxElapsed) return std::nullopt;
  return wait_ms;
}

}  // namespace model_hub
