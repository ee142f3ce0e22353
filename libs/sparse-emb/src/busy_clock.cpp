/*
 * Measures the time during which at least one run is active, under one mutex; runs over seconds
 * 0-10 and 5-15 give 15, not 20. Each enter needs one matching leave.
 */
#include "sparse_emb/busy_clock.hpp"

namespace sparse_emb {

void BusyClock::enter() {
  std::lock_guard lock(mutex_);
  if (active_++ == 0) since_ = Clock::now();
  ++runs_;
}

void BusyClock::leave() {
  std::lock_guard lock(mutex_);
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

}  // namespace sparse_emb
