/*
 * Decodes a document row into DocumentDetails, writes it as JSON and describes that JSON as an
 * OpenAPI schema. from_row reads columns through Reader, which holds back failures until the end,
 * so the field list stays free of checks. from_row, write_into and openapi_schema each list the
 * fields by hand, so a new field must be added to all three. dependent_schemas supplies the enum
 * schemas that openapi_schema refers to by name.
 */
#include "seaorm_db/query/knowledge/documents.hpp"

namespace seaorm_db::query::knowledge::documents {

namespace {

// Gathers the outcome of many column reads. A decoding error makes later reads return at once,
// while a null in a required column is only noted and reading goes on. The row is held by
// reference and must outlive the Reader.
struct Reader {
  const pg::Row& row;
  std::optional<DbErr> error;
  std::string first_null;

  template <class T>
  void required(const char* name, T& out) {
    if (error) return;
    // Reading as an optional separates a null value from one that cannot be decoded, which end up
    // in different fields.
    auto v = row.get<std::optional<T>>(name);
    if (!v) error = v.error();
    else if (!*v) {
      // Only the first null column is kept, as the final message names just one.
      if (first_null.empty()) first_null = name;
    } else out = std::move(**v);
  }
  template <class T>
  void optional(const char* name, std::optional<T>& out) {
    if (error) return;
    // A column that the query did not select leaves the field as it was, so queries may omit
    // optional columns. required makes no such check.
    if (row.has_column(name)) {
      auto v = row.get<std::optional<T>>(name);
      if (!v) error = v.error();
      else out = std::move(*v);
    }
  }
};

}  // namespace

tl::expected<DocumentDetails, DbErr> DocumentDetails::from_row(const pg::Row& row) {
  DocumentDetails d;
  Reader r{row, std::nullopt, {}};
  r.required("id", d.id);
  r.required("knowledge_base_id", d.knowledge_base_id);
  r.required("title", d.title);
  r.optional("source_path", d.source_path);
  r.required("source_type", d.source_type);
  r.optional("tmp_path", d.tmp_path);
  r.required("doc_type", d.doc_type);
  r.required("purposes", d.purposes);
  r.required("splitter_name", d.splitter_name);
  r.optional("file_size", d.file_size);
  r.required("token_count", d.token_count);
  r.optional("chunk_size", d.chunk_size);
  r.optional("chunk_overlap", d.chunk_overlap);
  r.optional("hash_md5", d.hash_md5);
  r.optional("tags", d.tags);
  r.required("status", d.status);
  r.optional("status_message", d.status_message);
  r.required("is_active", d.is_active);
  r.required("created_by_user_id", d.created_by_user_id);
  r.optional("processed_at", d.processed_at);
  r.required("created_at", d.created_at);
  r.required("updated_at", d.updated_at);
  // A decoding error outranks a null, even one met earlier: if title is null and status then fails
  // to decode, the error for status is returned. In both cases the partly filled d is dropped.
  if (r.error) return tl::unexpected(*r.error);
  if (!r.first_null.empty())
    return tl::unexpected(DbErr::type("A null value was encountered while decoding \"" + r.first_null + "\""));
  return d;
}

// Writes into an object owned by the caller, so these fields can sit beside others; a key already
// present is overwritten. ordered_json keeps insertion order, so for new keys the order of these
// lines is the order of the output.
void DocumentDetails::write_into(nlohmann::ordered_json& j) const {
  using json_form::of;
  j["id"] = id;
  j["knowledge_base_id"] = knowledge_base_id;
  j["title"] = title;
  j["source_path"] = of(source_path);
  j["source_type"] = of(source_type);
  j["tmp_path"] = of(tmp_path);
  j["doc_type"] = of(doc_type);
  j["purposes"] = of(purposes);
  j["splitter_name"] = splitter_name;
  j["file_size"] = of(file_size);
  j["token_count"] = token_count;
  j["chunk_size"] = of(chunk_size);
  j["chunk_overlap"] = of(chunk_overlap);
  j["hash_md5"] = of(hash_md5);
  j["tags"] = of(tags);
  j["status"] = of(status);
  j["status_message"] = of(status_message);
  j["is_active"] = is_active;
  j["created_by_user_id"] = created_by_user_id;
  j["processed_at"] = of(processed_at);
  j["created_at"] = created_at;
  j["updated_at"] = updated_at;
}

nlohmann::ordered_json DocumentDetails::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  write_into(j);
  return j;
}

// The "required" list holds the same fields that from_row reads with required. The others are
// declared nullable and left out of that list, so changing whether a field is optional means
// changing both places.
nlohmann::ordered_json DocumentDetails::openapi_schema() {
  using J = nlohmann::ordered_json;
  auto str = J{{"type", "string"}};
  auto opt_str = J{{"type", J::array({"string", "null"})}};
  // The name must match one that dependent_schemas adds, or the reference points at nothing:
  // ref("DocumentType") gives "#/components/schemas/DocumentType".
  auto ref = [](const char* n) { return J{{"$ref", std::string("#/components/schemas/") + n}}; };
  // integer(true, "int64") gives the type ["integer", "null"] with format "int64"; with false the
  // type is plain "integer".
  auto integer = [](bool optional, const char* format) {
    return J{{"type", optional ? J::array({"integer", "null"}) : J("integer")}, {"format", format}};
  };
  J props = J::object();
  props["id"] = str;
  props["knowledge_base_id"] = str;
  props["title"] = str;
  props["source_path"] = opt_str;
  props["source_type"] = ref("DocumentSource");
  props["tmp_path"] = opt_str;
  props["doc_type"] = ref("DocumentType");
  props["purposes"] = J{{"type", "array"}, {"items", ref("DocumentPurpose")}};
  props["splitter_name"] = str;
  props["file_size"] = integer(true, "int64");
  props["token_count"] = integer(false, "int32");
  props["chunk_size"] = integer(true, "int32");
  props["chunk_overlap"] = integer(true, "int32");
  props["hash_md5"] = opt_str;
  props["tags"] = J{{"type", J::array({"array", "null"})}, {"items", str}};
  props["status"] = ref("DocumentStatus");
  props["status_message"] = opt_str;
  props["is_active"] = J{{"type", "boolean"}};
  props["created_by_user_id"] = str;
  props["processed_at"] = opt_str;
  props["created_at"] = str;
  props["updated_at"] = str;
  return J{
      {"type", "object"},
      {"required", J::array({"id", "knowledge_base_id", "title", "source_type", "doc_type", "purposes", "splitter_name",
                             "token_count", "status", "is_active", "created_by_user_id", "created_at", "updated_at"})},
      {"properties", props}};
}

// Appends to out without clearing it or looking for names already there, so a caller that collects
// schemas from several types may receive duplicates.
void DocumentDetails::dependent_schemas(std::vector<std::pair<std::string, nlohmann::ordered_json>>& out) {
  using namespace entities;
  // The entity schemas are plain nlohmann::json, a different type from ordered_json; going through
  // text converts them, with keys in the sorted order that json gives them.
  auto conv = [](const nlohmann::json& j) { return nlohmann::ordered_json::parse(j.dump()); };
  out.emplace_back("DocumentSource", conv(entities::openapi_schema<DocumentSource>()));
  out.emplace_back("DocumentType", conv(entities::openapi_schema<DocumentType>()));
  out.emplace_back("DocumentPurpose", conv(entities::openapi_schema<DocumentPurpose>()));
  out.emplace_back("DocumentStatus", conv(entities::openapi_schema<DocumentStatus>()));
}

}  // namespace seaorm_db::query::knowledge::documents
