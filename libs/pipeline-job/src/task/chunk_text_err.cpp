/*
 * Turns a chunk-text error into two strings: a display form, which is a fixed prefix followed by
 * the detail, and a debug form, which puts the kind's name around the quoted detail. Both take
 * their fixed part from the same lookup, so a new kind needs one case there.
 */
#include "pipeline_job/task/chunk_text_err.hpp"

#include "tracing/debug_text.hpp"

namespace pipeline_job::task::chunk::text {
namespace {

struct Texts {
  const char* name;
  const char* prefix;
};

Texts texts_of(ChunkTextErr::Kind kind) {
  using K = ChunkTextErr::Kind;
  switch (kind) {
    case K::FetchUrlFailed: return {"FetchUrlFailed", "Failed to fetch URL content: "};
    case K::DatabaseFailed: return {"DatabaseFailed", "Database operation failed: "};
    case K::TransactionFailed: return {"TransactionFailed", "Transaction failed: "};
    case K::BuildPointsFailed: return {"BuildPointsFailed", "Failed to build Qdrant points: "};
    case K::CreateCollectionFailed: return {"CreateCollectionFailed", "Failed to create collection: "};
    case K::InsertPointsFailed: return {"InsertPointsFailed", "Failed to insert points to Qdrant: "};
    case K::UpdateStatusFailed: return {"UpdateStatusFailed", "Failed to update document status: "};
  }
  // Reached only by a value without a case above; empty strings, unlike null pointers, keep both
  // concatenations valid.
  return {"", ""};
}

}  // namespace

std::string ChunkTextErr::display() const { return texts_of(kind).prefix + detail; }

std::string ChunkTextErr::debug() const {
  return std::string(texts_of(kind).name) + "(" + tracing::debug_quote(detail) + ")";
}

}  // namespace pipeline_job::task::chunk::text
