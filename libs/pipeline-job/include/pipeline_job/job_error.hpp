#pragma once
// How a job's attempt fails: `Passing` (an outside service that may come back: refused
// or timed-out connections, overloaded or failing servers) is run again after a pause;
// `Failed` cannot change on another run and ends the job at once; `Aborted` stops it.
#include <string>

#include <tl/expected.hpp>

namespace pipeline_job {

struct JobError {
  enum class Kind { Failed, Passing, Aborted };
  Kind kind = Kind::Failed;
  std::string message;

  static JobError failed(std::string message) { return {Kind::Failed, std::move(message)}; }
  static JobError passing(std::string message) { return {Kind::Passing, std::move(message)}; }
  static JobError aborted(std::string message) { return {Kind::Aborted, std::move(message)}; }
  // `passing` when the failure may pass on its own, else `failed`.
  static JobError of(std::string message, bool may_pass) {
    return may_pass ? passing(std::move(message)) : failed(std::move(message));
  }
  std::string display() const { return message; }
};

using JobResult = tl::expected<void, JobError>;

}  // namespace pipeline_job
