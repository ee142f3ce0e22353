#pragma once
// Why a step of a document's job did not do its work: its text, and whether a later run
// may succeed (the database, the model server or the vector server was away for now).
#include <string>
#include <utility>

namespace pipeline_job::task {

struct StepFailure {
  StepFailure(std::string failure, bool passing = false)  // NOLINT: a step's refusal reads as its text
      : text(std::move(failure)), may_pass(passing) {}
  std::string text;
  bool may_pass = false;
};

}  // namespace pipeline_job::task
