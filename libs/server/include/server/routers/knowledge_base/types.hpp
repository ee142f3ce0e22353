#pragma once
// The records knowledge-base routes answer with: a knowledge base as the API shows it, and
// the result of a batch deletion.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "seaorm_db/entities/knowledge_base.hpp"
#include "seaorm_db/time.hpp"

namespace server::routers::knowledge_bases::types {

using seaorm_db::entities::DocumentPurpose;

// Ids as decimal text; every key always written (null where absent); times in RFC 3339
// UTC with "Z" and a fraction of 3, 6 or 9 digits only when it is not zero.
struct CreateKnowledgeBaseResponse {
  std::string id;
  std::string team_id;
  std::optional<std::string> root_id;
  std::optional<std::string> parent_id;
  std::string name;
  std::optional<std::string> description;
  DocumentPurpose purpose = DocumentPurpose::KnowledgeQa;
  bool is_active = true;
  bool is_folder = false;
  std::string created_by_user_id;
  std::optional<seaorm_db::Timestamp> created_at;
  std::optional<seaorm_db::Timestamp> updated_at;

  // From a stored row: its integers as decimal text, its NULLs as null.
  static CreateKnowledgeBaseResponse from_model(const seaorm_db::entities::knowledge_base::Model& row);
  // The compact JSON text.
  std::string to_string() const;
  // The component schema "CreateKnowledgeBaseResponse".
  static nlohmann::ordered_json schema();
};

void to_json(nlohmann::ordered_json& j, const CreateKnowledgeBaseResponse& r);

struct DeleteKnowledgeBaseResponse {
  std::uint64_t deleted = 0;
  std::vector<std::string> not_found;
};

void to_json(nlohmann::ordered_json& j, const DeleteKnowledgeBaseResponse& r);

// The component schema of the knowledge-base purpose.
nlohmann::ordered_json document_purpose_schema();

}  // namespace server::routers::knowledge_bases::types
