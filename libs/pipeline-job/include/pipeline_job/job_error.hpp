#pragma once
// How a job's attempt fails: `Failed` may be run again, `Aborted` is final.
#include <string>

#include <tl/expected.hpp>

namespace pipeline_job {

struct JobError {
  enum class Kind { Failed, Aborted };
  Kind kind = Kind::Failed;
  std::string message;

  static JobError failed(std::string message) { return {Kind::Failed, std::move(message)}; }
  static JobError aborted(std::string message) { return {Kind::Aborted, std::move(message)}; }
  std::string display() const { return message; }
};

using JobResult = tl::expected<void, JobError>;

}  // namespace pipeline_job
