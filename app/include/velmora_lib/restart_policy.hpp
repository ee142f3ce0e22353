#pragma once
// When a server the program runs beside itself ends unexpectedly, it is started again
// after a pause that doubles with each restart, at most `max_restarts` times within
// `window`; past that it is left down (and reported so).
#include <chrono>
#include <optional>
#include <vector>

namespace velmora_lib {

struct RestartPolicy {
  int max_restarts = 5;
  std::chrono::seconds window{600};
  std::chrono::milliseconds first_pause{500};
  std::chrono::milliseconds longest_pause{30000};
};

class RestartBudget {
 public:
  explicit RestartBudget(RestartPolicy policy = {}) : policy_(policy) {}
  // The pause before the next restart, counted as made now; nothing once the budget of
  // the window is spent.
  std::optional<std::chrono::milliseconds> next(std::chrono::steady_clock::time_point now);
  const RestartPolicy& policy() const { return policy_; }

 private:
  RestartPolicy policy_;
  std::vector<std::chrono::steady_clock::time_point> restarts_;
};

}  // namespace velmora_lib
