#pragma once
// The job errors with their fixed texts.
#include <cstdint>
#include <string>
#include <variant>

namespace pipeline_job::errors {

struct ParseDocErr {
  // "[parse doc] Failed to get parsed result <id>"
  std::int64_t get_content_failed = 0;
  std::string display() const;
  std::string debug() const;
};

struct ChunkDocErr {
  enum class Kind {
    GetContentFailed,
    ChunkSplitterInit,
    ChunkSplitterProcess,
    CreateVectorFailed,
    OperationVectorFailed,
    UpdatePsqlChunkFailed,
  };
  Kind kind = Kind::GetContentFailed;
  std::int64_t document_id = 0;
  std::string detail;
  std::string display() const;
  std::string debug() const;
};

struct SyncFolderError {
  enum class Kind { CreateKnowledgeBase, FileParse, CreateFile, InsertDb, SendParse };
  Kind kind = Kind::FileParse;
  std::string message;  // CreateKnowledgeBase only
  std::string display() const;
  std::string debug() const;
};

}  // namespace pipeline_job::errors
