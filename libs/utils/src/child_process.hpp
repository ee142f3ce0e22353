#pragma once
// Runs a program directly (no shell) in a process group of its own, drains its
// output pipes and waits for it, killing the whole group at the time-out or when
// stopped.

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace utils::process {

struct Outcome {
  std::optional<int> exit_code;  // set when the program exited normally
  bool timed_out = false;
  bool stopped = false;
  std::string standard_error;  // up to a bounded size
};

// The outcome, or the system's error text when the program could not be run.
struct RunResult {
  std::optional<Outcome> outcome;
  std::string system_error;
};

RunResult run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout, std::stop_token stop);

}  // namespace utils::process
