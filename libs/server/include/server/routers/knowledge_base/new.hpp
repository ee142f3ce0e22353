#pragma once
// The one operation that makes a knowledge base. The creation route calls it after its
// name check; uploads and note mappings call it with a request built in code.
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "seaorm_db/pool.hpp"
#include "server/middlewares/auth.hpp"
#include "server/response.hpp"
#include "server/routers/knowledge_base/types.hpp"
#include "utils/strict_json.hpp"

namespace server::routers::knowledge_bases::new_ {

using types::CreateKnowledgeBaseResponse;
using types::DocumentPurpose;

struct CreateKnowledgeBaseRequest {
  std::string team_id;  // decimal id text
  std::optional<std::string> root_id;
  std::optional<std::string> parent_id;
  std::string name;
  std::optional<std::string> description;
  DocumentPurpose purpose = DocumentPurpose::KnowledgeQa;
  std::optional<bool> return_error;  // true: a duplicate is refused (409) instead of returned
  std::optional<bool> is_folder;
  std::optional<std::string> source_path;
  std::optional<std::string> hash;  // stored unchanged; absent: derived from team, parent and name

  // A JSON object (known keys once each, others ignored) or an array of the ten values
  // in field order. Absent keys: purpose "knowledge_qa", both flags false, source path "".
  static utils::strict_json::Result<CreateKnowledgeBaseRequest> read(const utils::strict_json::Value& value);
  // "CreateKnowledgeBaseRequest { team_id: \"1\", root_id: None, ... }"
  std::string debug_text() const;
  static nlohmann::ordered_json schema();
};

// Errors of creation: a fixed prefix followed by the variant's text.
struct Error {
  enum class Kind { Database, KnowledgeBaseNameDuplicate, CreateKnowledgeBase, Validation, Parse };
  Kind kind;
  std::string text;

  std::string display() const;
};

// Returns the knowledge base of the same name under the same parent in the same team,
// refuses it (409 when `return_error`), or inserts a new one. The caller must be an
// active member of the team (system administrators and the local desktop skip this
// test), and a parent or root must be a knowledge base of that team: else 403.
// Failures: 500 for an id that is no decimal integer and for database failures.
boost::asio::awaitable<tl::expected<CreateKnowledgeBaseResponse, RespError>> create_knowledge_base_internal(
    CreateKnowledgeBaseRequest request, AuthenticatedUser user, const seaorm_db::DatabaseConnection& db);

}  // namespace server::routers::knowledge_bases::new_
