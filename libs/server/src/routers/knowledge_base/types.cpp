/*
 * Turns knowledge-base rows into replies, writes replies as JSON and describes their shape for
 * OpenAPI. A row goes through from_model, where ids become text, and then through to_json, where
 * empty optionals become null. The schema is written by hand, so a field added to one of these has
 * to be added to the others too.
 */
#include "server/routers/knowledge_base/types.hpp"

namespace server::routers::knowledge_bases::types {
namespace {

using J = nlohmann::ordered_json;

// An empty value yields an explicit null, so the key stays in the output.
J optional_text(const std::optional<std::string>& v) { return v ? J(*v) : J(nullptr); }
J optional_time(const std::optional<seaorm_db::Timestamp>& t) { return t ? J(t->utc().to_rfc3339()) : J(nullptr); }

}  // namespace

CreateKnowledgeBaseResponse CreateKnowledgeBaseResponse::from_model(
    const seaorm_db::entities::knowledge_base::Model& row) {
  CreateKnowledgeBaseResponse r;
  // Ids leave as decimal text, so a client that keeps numbers as doubles does not round those
  // above 2^53.
  r.id = std::to_string(row.id);
  r.team_id = std::to_string(row.team_id);
  if (row.root_id) r.root_id = std::to_string(*row.root_id);
  if (row.parent_id) r.parent_id = std::to_string(*row.parent_id);
  r.name = row.name;
  r.description = row.description;
  r.purpose = row.purpose;
  r.is_active = row.is_active;
  r.is_folder = row.is_folder;
  r.created_by_user_id = std::to_string(row.created_by_user_id);
  r.created_at = row.created_at;
  r.updated_at = row.updated_at;
  return r;
}

void to_json(J& j, const CreateKnowledgeBaseResponse& r) {
  // Starts from an empty object, dropping whatever j held. An ordered_json keeps insertion order,
  // so the order of these assignments is the order of keys in the output.
  j = J::object();
  j["id"] = r.id;
  j["team_id"] = r.team_id;
  j["root_id"] = optional_text(r.root_id);
  j["parent_id"] = optional_text(r.parent_id);
  j["name"] = r.name;
  j["description"] = optional_text(r.description);
  j["purpose"] = seaorm_db::entities::to_json_text(r.purpose);
  j["is_active"] = r.is_active;
  j["is_folder"] = r.is_folder;
  j["created_by_user_id"] = r.created_by_user_id;
  j["created_at"] = optional_time(r.created_at);
  j["updated_at"] = optional_time(r.updated_at);
}

std::string CreateKnowledgeBaseResponse::to_string() const {
  J j;
  to_json(j, *this);
  // Writes compact JSON with non-ASCII text unescaped. The replace handler puts U+FFFD in place of
  // invalid UTF-8, where the default handler would throw.
  return j.dump(-1, ' ', false, J::error_handler_t::replace);
}

J CreateKnowledgeBaseResponse::schema() {
  const J text = {{"type", "string"}};
  const J nullable_text = {{"type", J::array({"string", "null"})}};
  const J flag = {{"type", "boolean"}};
  const J time = {{"type", "string"}, {"format", "date-time"}};
  return {{"type", "object"},
          {"required", J::array({"id", "team_id", "name", "is_active", "is_folder", "created_by_user_id", "created_at",
                                 "updated_at"})},
          {"properties",
           {{"id", text},
            {"team_id", text},
            {"root_id", nullable_text},
            {"parent_id", nullable_text},
            {"name", text},
            {"description", nullable_text},
            {"purpose", {{"$ref", "#/components/schemas/DocumentPurpose"}}},
            {"is_active", flag},
            {"is_folder", flag},
            {"created_by_user_id", text},
            {"created_at", time},
            {"updated_at", time}}}};
}

void to_json(J& j, const DeleteKnowledgeBaseResponse& r) {
  j = J::object();
  j["deleted"] = r.deleted;
  j["not_found"] = r.not_found;
}

// Routes register this under the name "DocumentPurpose", which is the name the reference in the
// response schema uses.
J document_purpose_schema() { return J(seaorm_db::entities::openapi_schema<DocumentPurpose>()); }

}  // namespace server::routers::knowledge_bases::types
