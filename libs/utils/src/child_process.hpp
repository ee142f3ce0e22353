#pragma once
// Runs a program directly (no shell) in a process group of its own, drains its
// output pipes and waits for it, killing the whole group at the time-out or when
// stopped. A memory limit bounds the data segment of the program and of every process
// it starts (an allocation past it fails in that process).

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace utils::process {

struct Outcome {
  std::optional<int> exit_code;  // set when the program exited normally
  std::optional<int> signal;     // set when a signal ended it
  bool timed_out = false;
  bool stopped = false;
  std::string standard_error;  // up to a bounded size
  bool wrote_standard_output = false;
};

// The outcome, or the system's error text when the program could not be run.
struct RunResult {
  std::optional<Outcome> outcome;
  std::string system_error;
  // The system would not start the program named (missing, not executable, not a program).
  bool not_startable = false;
};

// `memory_limit` in bytes; 0 leaves the program unbounded. A `temp_dir` is the program's
// TMPDIR, so that what it leaves there when it is killed goes with that folder.
RunResult run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout, std::stop_token stop,
              std::uint64_t memory_limit = 0, const std::string& temp_dir = {});

}  // namespace utils::process
