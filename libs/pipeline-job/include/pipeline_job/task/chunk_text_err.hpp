#pragma once
// The error of the text-chunk job: which step failed, with the underlying error's text.
#include <string>

namespace pipeline_job::task::chunk::text {

struct ChunkTextErr {
  enum class Kind {
    FetchUrlFailed,
    DatabaseFailed,
    TransactionFailed,
    BuildPointsFailed,
    CreateCollectionFailed,
    InsertPointsFailed,
    UpdateStatusFailed,
  };
  Kind kind = Kind::FetchUrlFailed;
  std::string detail;
  // The model or vector server that failed may answer on a later run.
  bool may_pass = false;

  // "Failed to fetch URL content: <detail>" and so on.
  std::string display() const;
  // FetchUrlFailed("<detail>")
  std::string debug() const;
};

}  // namespace pipeline_job::task::chunk::text
