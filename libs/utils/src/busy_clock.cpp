/*
 * Measures how long at least one run is active, counting overlapping runs once; the methods share
 * their state under one mutex, and each enter needs a matching leave.
 */
#include "utils/busy_clock.hpp"

#include <algorithm>

namespace utils {

void BusyClock::enter() {
  std::lock_guard lock(mutex_);
  if (active_++ == 0) since_ = Clock::now();
  max_active_ = std::max(max_active_, active_);
  ++runs_;
}

void BusyClock::leave() {
  std::lock_guard lock(mutex_);
  // Runs over seconds 0 to 5 and 2 to 7 add 7 seconds here, not 10.
  if (--active_ == 0) total_ += Clock::now() - since_;
}

std::chrono::nanoseconds BusyClock::busy() const {
  std::lock_guard lock(mutex_);
  return active_ > 0 ? total_ + (Clock::now() - since_) : total_;
}

std::uint64_t BusyClock::runs() const {
  std::lock_guard lock(mutex_);
  return runs_;
}

std::size_t BusyClock::max_at_once() const {
  std::lock_guard lock(mutex_);
  return max_active_;
}

}  // namespace utils
