/*
 * Allows a restart and names the pause before it, or refuses with nullopt and records nothing.
 */
#include "velmora_lib/restart_policy.hpp"

#include <algorithm>

namespace velmora_lib {

std::optional<std::chrono::milliseconds> RestartBudget::next(std::chrono::steady_clock::time_point now) {
  std::erase_if(restarts_, [&](auto t) { return now - t > policy_.window; });
  if (static_cast<int>(restarts_.size()) >= policy_.max_restarts) return std::nullopt;
  auto pause = policy_.first_pause;
  // Two restarts still remembered turn a first pause of 1 s into 4 s.
  for (std::size_t i = 0; i < restarts_.size() && pause < policy_.longest_pause; ++i) pause *= 2;
  restarts_.push_back(now);
  return std::min(pause, policy_.longest_pause);
}

}  // namespace velmora_lib
