#pragma once
// How one model call waits: its time-outs, the clock and randomness of its rate-limit
// back-off (both replaceable in tests), and its cancellation.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace model_hub {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point now() const = 0;
  // Waits for `duration`; returns false when `stop` was triggered first.
  virtual bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) const = 0;
};

// The real monotonic clock.
std::shared_ptr<const Clock> steady_clock();

struct CallSettings {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds request_timeout{120'000};  // whole answers
  std::chrono::milliseconds idle_timeout{120'000};     // streamed answers: longest wait without data
  std::shared_ptr<const Clock> clock;                  // null: steady_clock()
  std::function<double()> jitter;                      // uniform in [0, 1); null: a random engine
  std::stop_token stop;                                // set by the asynchronous wrappers on cancellation
};

// The back-off of rate-limited calls: waits drawn from [0.5, 1.5] x an interval that starts
// at 500 ms and grows by 1.5 up to 60 s; no wait that would end 15 minutes after the start.
class Backoff {
 public:
  static constexpr std::chrono::milliseconds kInitial{500};
  static constexpr std::chrono::milliseconds kMaxInterval{60'000};
  static constexpr std::chrono::milliseconds kMaxElapsed{900'000};

  explicit Backoff(const CallSettings& settings);
  // The next wait, or nothing when the time allowed is spent.
  std::optional<std::chrono::milliseconds> next();
  const Clock& clock() const { return *clock_; }

 private:
  std::shared_ptr<const Clock> clock_;
  std::function<double()> jitter_;
  std::chrono::steady_clock::time_point start_;
  double current_ms_;
};

}  // namespace model_hub
