/*
 * Builds the job side's KnowledgeBase from a database row, field by field.
 */
#include "pipeline_job/task/types.hpp"

namespace pipeline_job::task::types {

KnowledgeBase KnowledgeBase::from(const seaorm_db::entities::knowledge_base::Model& row) {
  // Values are matched by position, so their order must follow types.hpp; swapping two of the same
  // type would compile and mix them up.
  return KnowledgeBase{row.id,
                       row.team_id,
                       row.parent_id,
                       row.root_id,
                       row.name,
                       row.description,
                       row.hash,
                       row.source_path,
                       row.is_active,
                       row.purpose,
                       row.created_by_user_id,
                       row.created_at,
                       row.updated_at};
}

}  // namespace pipeline_job::task::types
