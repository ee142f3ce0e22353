#include <fmt/format.h>

#include "single.hpp"
#include "utils/debug_text.hpp"
#include "utils/strict_json.hpp"
#include "utils/strict_json_document.hpp"

namespace server::routers::knowledge_documents::upload::single {
namespace {

namespace sj = utils::strict_json;
using J = OpenApiJson;

sj::Result<std::vector<DocumentPurpose>> purpose_list(const sj::Value& v) {
  const auto* items = v.as_array();
  if (!items) return tl::unexpected(sj::invalid_type(v, "a sequence"));
  std::vector<DocumentPurpose> out;
  for (const auto& item : *items) {
    const auto* s = item.as_string();
    if (!s) return tl::unexpected(sj::invalid_type(item, "enum DocumentPurpose"));
    auto p = seaorm_db::entities::from_json_value<DocumentPurpose>(nlohmann::json(*s));
    if (!p) return tl::unexpected(p.error());
    out.push_back(*p);
  }
  return out;
}

sj::Result<UploadType> upload_type_of(const sj::Value& v) {
  const auto* object = v.as_object();
  if (!object) return tl::unexpected(sj::invalid_type(v, "internally tagged enum UploadType"));
  const sj::Value* tag = nullptr;
  for (const auto& [key, value] : *object) {
    if (key != "type") continue;
    if (tag) return tl::unexpected(std::string("duplicate field `type`"));
    tag = &value;
  }
  if (!tag) return tl::unexpected(std::string("missing field `type`"));
  const auto* name = tag->as_string();
  if (!name) return tl::unexpected(sj::invalid_type(*tag, "variant identifier"));
  // The variant's members, read from the same object with the tag skipped.
  auto members = [&](std::string_view variant, const std::vector<sj::FieldSpec>& fields,
                     const std::function<sj::Result<void>(std::size_t, const sj::Value&)>& read) {
    sj::Object rest;
    for (const auto& member : *object)
      if (member.first != "type") rest.push_back(member);
    return sj::read_struct(sj::Value{std::move(rest)}, variant, fields, read);
  };
  if (*name == "file") return UploadType{FileUpload{}};
  if (*name == "url") {
    UrlUpload u;
    auto done = members("Url", {{"title", true}, {"url"}, {"description", true}},
                        [&](std::size_t i, const sj::Value& field) -> sj::Result<void> {
                          if (i == 1) {
                            auto s = sj::read_string(field);
                            if (!s) return tl::unexpected(s.error());
                            u.url = std::move(*s);
                            return {};
                          }
                          auto s = sj::read_optional_string(field);
                          if (!s) return tl::unexpected(s.error());
                          (i == 0 ? u.title : u.description) = std::move(*s);
                          return {};
                        });
    if (!done) return tl::unexpected(done.error());
    return UploadType{std::move(u)};
  }
  if (*name == "text") {
    TextUpload t;
    auto done = members("Text", {{"title", true}, {"content"}, {"description", true}, {"section_name", true}},
                        [&](std::size_t i, const sj::Value& field) -> sj::Result<void> {
                          if (i == 1) {
                            auto s = sj::read_string(field);
                            if (!s) return tl::unexpected(s.error());
                            t.content = std::move(*s);
                            return {};
                          }
                          auto s = sj::read_optional_string(field);
                          if (!s) return tl::unexpected(s.error());
                          (i == 0 ? t.title : i == 2 ? t.description : t.section_name) = std::move(*s);
                          return {};
                        });
    if (!done) return tl::unexpected(done.error());
    return UploadType{std::move(t)};
  }
  return tl::unexpected("unknown variant `" + *name + "`, expected one of `file`, `url`, `text`");
}

template <class T>
sj::Result<void> assign(T& slot, sj::Result<T> value) {
  if (!value) return tl::unexpected(value.error());
  slot = std::move(*value);
  return {};
}

std::string debug_optional(const std::optional<std::string>& v) {
  return v ? "Some(" + utils::debug_text::quote(*v) + ")" : "None";
}

const std::vector<sj::FieldSpec> kFields = {
    {"team_id"},           {"knowledge_base_id", true}, {"document_purpose"},     {"tags"},           {"upload_type"},
    {"source_path", true}, {"vector_only", true},       {"chunk_splitter", true}, {"is_async", true},
};

}  // namespace

std::string debug_text(const UploadType& type) {
  if (std::holds_alternative<FileUpload>(type)) return "File";
  if (const auto* u = std::get_if<UrlUpload>(&type)) {
    return fmt::format("Url {{ title: {}, url: {}, description: {} }}", debug_optional(u->title),
                       utils::debug_text::quote(u->url), debug_optional(u->description));
  }
  const auto& t = std::get<TextUpload>(type);
  return fmt::format("Text {{ title: {}, content: {}, description: {}, section_name: {} }}", debug_optional(t.title),
                     utils::debug_text::quote(t.content), debug_optional(t.description),
                     debug_optional(t.section_name));
}

tl::expected<UploadRequest, std::string> UploadRequest::read(std::string_view json_text) {
  auto value = sj::parse_document(json_text);
  if (!value) return tl::unexpected(std::move(value.error().detail));
  UploadRequest r;
  r.source_path = std::string();
  auto done =
      sj::read_struct(*value, "UploadRequest", kFields, [&](std::size_t i, const sj::Value& field) -> sj::Result<void> {
        sj::Result<void> read;
        switch (i) {
          case 0: read = assign(r.team_id, sj::read_string(field)); break;
          case 1: read = assign(r.knowledge_base_id, sj::read_optional_string(field)); break;
          case 2: read = assign(r.document_purpose, purpose_list(field)); break;
          case 3: {
            auto tags = sj::read_string_list(field, "tags");
            if (!tags) return tl::unexpected(tags.error());
            r.tags = std::move(*tags);
            break;
          }
          case 4: read = assign(r.upload_type, upload_type_of(field)); break;
          case 5: read = assign(r.source_path, sj::read_optional_string(field)); break;
          case 6: read = assign(r.vector_only, sj::read_optional_bool(field)); break;
          case 7:
            if (field.is_null()) {
              r.chunk_splitter.reset();
            } else {
              auto kind = chunk_splitter::chunk_splitter_type_from_json(field.to_json());
              if (!kind) read = tl::unexpected(kind.error());
              else r.chunk_splitter = *kind;
            }
            break;
          default: read = assign(r.is_async, sj::read_optional_bool(field)); break;
        }
        if (!read) return tl::unexpected(std::string(kFields[i].name) + ": " + read.error());
        return {};
      });
  if (!done) return tl::unexpected(sj::locate(json_text, done.error()).detail);
  return r;
}

J UploadRequest::upload_type_schema() {
  auto tag = [](const char* value, const char* description) {
    return J{{"type", "object"},
             {"description", description},
             {"required", J::array({"type"})},
             {"properties", {{"type", {{"type", "string"}, {"enum", J::array({value})}}}}}};
  };
  auto nullable = [](const char* description) {
    return J{{"type", J::array({"string", "null"})}, {"description", description}};
  };
  J url = {{"type", "object"},
           {"description", "Import from URL with optional metadata"},
           {"required", J::array({"url"})},
           {"properties",
            {{"title", nullable("Title of the document (optional)")},
             {"url", {{"type", "string"}, {"description", "URL to fetch document from"}}},
             {"description", nullable("Optional description for the document")}}}};
  J text = {{"type", "object"},
            {"description", "Raw text content with metadata"},
            {"required", J::array({"content"})},
            {"properties",
             {{"title", nullable("Title of the document (optional)")},
              {"content", {{"type", "string"}, {"description", "The text content to store"}}},
              {"description", nullable("Optional description for the text document")},
              {"section_name", nullable("section name")}}}};
  return {{"oneOf", J::array({tag("file", "Direct file upload through multipart form"),
                              {{"allOf", J::array({url, tag("url", "Import from URL with optional metadata")})}},
                              {{"allOf", J::array({text, tag("text", "Raw text content with metadata")})}}})},
          {"description",
           "Enum representing different types of document uploads\nEach variant contains the necessary data "
           "for that upload type"}};
}

J UploadRequest::schema() {
  auto nullable = [](const char* type, const char* description) {
    return J{{"type", J::array({type, "null"})}, {"description", description}};
  };
  return {
      {"type", "object"},
      {"description",
       "Request payload for uploading a knowledge document\nContains metadata and content information "
       "for the upload"},
      {"required", J::array({"team_id", "document_purpose", "tags", "upload_type"})},
      {"properties",
       {{"chunk_splitter",
         {{"oneOf", J::array({{{"type", "null"}}, {{"$ref", "#/components/schemas/ChunkSplitterType"}}})},
          {"description",
           "Type of chunk splitter to use for text processing\nTokenChunker (default): Uses chunk_size and "
           "chunk_overlap parameters\nRawChunker: Uses original text as single chunk without splitting\nOther "
           "types: Various specialized chunking strategies"}}},
        {"document_purpose",
         {{"type", "array"},
          {"items", {{"$ref", "#/components/schemas/DocumentPurpose"}}},
          {"description",
           "List of purposes/intents for this document\nUsed to categorize and process the document "
           "appropriately"}}},
        {"is_async", {{"type", J::array({"boolean", "null"})}}},
        {"knowledge_base_id", nullable("string", "ID of the knowledge base to add document to")},
        {"source_path", nullable("string", "Source path of the document")},
        {"tags",
         {{"type", "array"},
          {"items", {{"type", "string"}}},
          {"description",
           "Tags to associate with the document for categorization\nHelps with document organization "
           "and search"}}},
        {"team_id", {{"type", "string"}, {"description", "ID of the team to add document to"}}},
        {"upload_type",
         {{"$ref", "#/components/schemas/UploadType"},
          {"description", "Type of upload (file, URL or text content)\nDetermines how the content will be processed"}}},
        {"vector_only",
         nullable("boolean",
                  "Whether to store only in vector database (Qdrant) without PostgreSQL operations\nWhen "
                  "true, only creates vectors in Qdrant, skips PostgreSQL document and chunk storage")}}}};
}

std::string UploadError::display() const {
  switch (kind_) {
    case Kind::FormKey: return "Failed to get form field name";
    case Kind::FormDeserialize: return "Failed to deserialize form data: " + text_;
    case Kind::FileParse: return "Failed to parse file";
    case Kind::FileName: return "Failed to parse filename";
    case Kind::Request: return "Invalid request parameters";
    case Kind::CreateFile: return "Failed to create file on server";
    case Kind::InsertDb: return "Failed to insert initial document info";
    case Kind::SendParse: return "Failed to create parse task";
    case Kind::Parse: return "Parse error. " + text_;
    case Kind::DocumentNotFound: return "Document not found";
  }
  return text_;
}

}  // namespace server::routers::knowledge_documents::upload::single
