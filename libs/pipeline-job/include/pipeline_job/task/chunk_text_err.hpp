#pragma once
// The error of the text-chunk job: which step failed, with the underlying error's text.
#include <cstdint>
#include <optional>
#include <string>

namespace pipeline_job::task::chunk::text {

// The document of the knowledge base that holds a queued text already.
struct EarlierDocument {
  std::int64_t id = 0;
  bool failed = false;  // to be indexed again from this text
};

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
  // The text is this earlier document's, which the job's document became.
  std::optional<EarlierDocument> same_text = std::nullopt;

  // "Failed to fetch URL content: <detail>" and so on.
  std::string display() const;
  // FetchUrlFailed("<detail>")
  std::string debug() const;
};

}  // namespace pipeline_job::task::chunk::text
