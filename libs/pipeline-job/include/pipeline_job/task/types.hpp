/*
 * Holds a row's values as a plain value that `from` fills from the entity model. The members that
 * may be absent are optional, so a missing parent or hash stays distinct from 0 or an empty text.
 */
#pragma once
// The folder-sync job's copy of a knowledge-base row: every column but `is_folder`.
#include <cstdint>
#include <optional>
#include <string>

#include "seaorm_db/entities/knowledge_base.hpp"

namespace pipeline_job::task::types {

struct KnowledgeBase {
  std::int64_t id = 0;
  std::int64_t team_id = 0;
  std::optional<std::int64_t> parent_id;
  std::optional<std::int64_t> root_id;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> hash;
  std::optional<std::string> source_path;
  bool is_active = true;
  seaorm_db::entities::DocumentPurpose purpose{};
  std::int64_t created_by_user_id = 0;
  std::optional<seaorm_db::Timestamp> created_at;
  std::optional<seaorm_db::Timestamp> updated_at;

  // Takes the row by const reference and leaves it unchanged.
  static KnowledgeBase from(const seaorm_db::entities::knowledge_base::Model& row);
};

}  // namespace pipeline_job::task::types
