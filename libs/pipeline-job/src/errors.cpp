#include "pipeline_job/errors.hpp"

#include <fmt/format.h>

#include "seaorm_db/error.hpp"

namespace pipeline_job::errors {

std::string ParseDocErr::display() const {
  return fmt::format("[parse doc] Failed to get parsed result {}", get_content_failed);
}
std::string ParseDocErr::debug() const { return fmt::format("GetContentFailed({})", get_content_failed); }

std::string ChunkDocErr::display() const {
  switch (kind) {
    case Kind::GetContentFailed: return "[chunk doc] Failed to get parsed result";
    case Kind::ChunkSplitterInit:
      return fmt::format("[chunk doc] Failed to initialize chunk splitter {}: {}", document_id, detail);
    case Kind::ChunkSplitterProcess:
      return fmt::format("[chunk doc] Failed to process document chunks {}: {}", document_id, detail);
    case Kind::CreateVectorFailed:
      return fmt::format("[chunk doc] Failed to create vector doc_id {}: {}", document_id, detail);
    case Kind::OperationVectorFailed:
      return fmt::format("[chunk doc] Failed to operation vector doc_id {}: {}", document_id, detail);
    case Kind::UpdatePsqlChunkFailed:
      return fmt::format("[chunk doc] Failed to update psql chunk {}, {}", document_id, detail);
  }
  return {};
}

std::string ChunkDocErr::debug() const {
  static const char* names[] = {"GetContentFailed",   "ChunkSplitterInit",     "ChunkSplitterProcess",
                                "CreateVectorFailed", "OperationVectorFailed", "UpdatePsqlChunkFailed"};
  const char* name = names[static_cast<int>(kind)];
  if (kind == Kind::GetContentFailed) return name;
  return fmt::format("{}({}, {})", name, document_id, seaorm_db::debug_quote(detail));
}

std::string SyncFolderError::display() const {
  switch (kind) {
    case Kind::CreateKnowledgeBase: return "Create knowledge base error. " + message;
    case Kind::FileParse: return "Failed to parse file";
    case Kind::CreateFile: return "Failed to create file on server";
    case Kind::InsertDb: return "Failed to insert initial document info";
    case Kind::SendParse: return "Failed to create parse task";
  }
  return {};
}

std::string SyncFolderError::debug() const {
  switch (kind) {
    case Kind::CreateKnowledgeBase: return "CreateKnowledgeBase(" + seaorm_db::debug_quote(message) + ")";
    case Kind::FileParse: return "FileParse";
    case Kind::CreateFile: return "CreateFile";
    case Kind::InsertDb: return "InsertDb";
    case Kind::SendParse: return "SendParse";
  }
  return {};
}

}  // namespace pipeline_job::errors
