#include "pipeline_job/deletion_tail.hpp"

#include "pipeline_job/running_jobs.hpp"

namespace pipeline_job {

void finish_deletion(const seaorm_db::DatabaseConnection& db, const DeletedRows& deleted, const char* target) {
  running_jobs::stop_jobs_of_deleted_documents(db);
  if (!deleted.documents.empty()) stored_files::remove_document_files(db, deleted.documents, target);
  if (!deleted.knowledge_bases.empty()) stored_files::remove_knowledge_base_files(deleted.knowledge_bases, target);
  stored_files::remove_pictures_of_deleted_documents(db, target);
}

}  // namespace pipeline_job
