#pragma once
// What every deletion of documents does once its rows' deletion has committed: the
// running jobs of the documents that are gone are stopped, their stored files removed,
// and their page pictures removed. Whatever deleted the rows (documents, a knowledge base
// with its tree, a synced file, an upload refused its job) calls this one step.
#include <cstdint>
#include <vector>

#include "pipeline_job/stored_files.hpp"
#include "seaorm_db/pool.hpp"

namespace pipeline_job {

// The stored files the deleted rows named: documents by their content, and whole
// knowledge bases by their folders.
struct DeletedRows {
  std::vector<stored_files::StoredDocument> documents;
  std::vector<std::int64_t> knowledge_bases;
};

// Blocking; logged under `target`. What cannot be removed is logged and left.
void finish_deletion(const seaorm_db::DatabaseConnection& db, const DeletedRows& deleted, const char* target);

}  // namespace pipeline_job
