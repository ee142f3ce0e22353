#pragma once
// Waiting on a condition in tests: polls it until it holds or the deadline passes, so a
// test never waits longer than needed nor relies on a fixed pause.
#include <chrono>
#include <thread>

namespace test_support {

// True as soon as `condition()` holds; false if it still does not hold at the deadline.
template <class Condition>
bool wait_until(Condition&& condition, std::chrono::milliseconds deadline,
                std::chrono::milliseconds poll = std::chrono::milliseconds(20)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(poll);
  }
}

}  // namespace test_support
