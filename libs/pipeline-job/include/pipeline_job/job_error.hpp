#pragma once
// How a job's attempt fails: `Passing` (an outside service that may come back: refused
// or timed-out connections, overloaded or failing servers) is run again after a pause;
// `Failed` cannot change on another run and ends the job at once; `Aborted` stops it.
// The message is stored twice, as the job's last error and as its document's status
// message, so it is made storable where it is made (`storable_text`).
#include <string>

#include <tl/expected.hpp>

#include "pipeline_job/storable_text.hpp"

namespace pipeline_job {

struct JobError {
  enum class Kind { Failed, Passing, Aborted };
  Kind kind = Kind::Failed;
  std::string message;

  static JobError failed(std::string_view message) { return {Kind::Failed, storable_text(message)}; }
  static JobError passing(std::string_view message) { return {Kind::Passing, storable_text(message)}; }
  static JobError aborted(std::string_view message) { return {Kind::Aborted, storable_text(message)}; }
  // `passing` when the failure may pass on its own, else `failed`.
  static JobError of(std::string_view message, bool may_pass) { return may_pass ? passing(message) : failed(message); }
  std::string display() const { return message; }
};

using JobResult = tl::expected<void, JobError>;

}  // namespace pipeline_job
