/*
 * Turns the JSON parameters of an upload into an UploadRequest, and supplies the matching OpenAPI
 * schemas, debug text and error replies. UploadRequest::read parses the text, refuses NUL
 * characters, lets fields_of choose the members to expect and gives each one to its reader by its
 * position in kFields. The small readers return a bare message, at times with a leading index;
 * read puts the member's name before it, and that path is then used to find the place in the text.
 * The record and its upload type may each be an object or an array in member order. The schemas
 * are written apart from the readers, so a changed member must be changed in both.
 */
#include <fmt/format.h>

#include "server/request/extractor.hpp"
#include "single.hpp"
#include "utils/debug_text.hpp"
#include "utils/mask_secrets.hpp"
#include "utils/strict_json.hpp"
#include "utils/strict_json_document.hpp"

namespace server::routers::knowledge_documents::upload::single {
namespace {

namespace sj = utils::strict_json;
using J = OpenApiJson;

// Purpose and chunker names are variant identifiers: a value of another JSON type is
// refused as one, an unknown name by the type's own reader.
sj::Result<std::vector<DocumentPurpose>> purpose_list(const sj::Value& v) {
  const auto* items = v.as_array();
  if (!items) return tl::unexpected(sj::invalid_type(v, "a sequence"));
  std::vector<DocumentPurpose> out;
  for (std::size_t i = 0; i < items->size(); ++i) {
    const auto& item = (*items)[i];
    // The index becomes part of the path: for ["<a known name>", 5] the message starts with "[1]:
    // ", and read turns that into "document_purpose[1]: ". An empty list is accepted and gives no
    // purposes.
    const std::string at = "[" + std::to_string(i) + "]: ";
    const auto* s = item.as_string();
    if (!s) return tl::unexpected(at + sj::invalid_type(item, "variant identifier"));
    auto p = seaorm_db::entities::from_json_value<DocumentPurpose>(nlohmann::json(*s));
    if (!p) return tl::unexpected(at + p.error());
    out.push_back(*p);
  }
  return out;
}

sj::Result<std::optional<chunk_splitter::ChunkSplitterType>> splitter_of(const sj::Value& v) {
  // Null means no choice, the same as leaving the member out; the default chunker is picked later,
  // in split_request_text.
  if (v.is_null()) return std::optional<chunk_splitter::ChunkSplitterType>();
  // The type is tested first so that a number or object is reported as a wrong JSON type, and only
  // a string reaches the name look-up.
  if (!v.as_string()) return tl::unexpected(sj::invalid_type(v, "variant identifier"));
  auto kind = chunk_splitter::chunk_splitter_type_from_json(v.to_json());
  if (!kind) return tl::unexpected(kind.error());
  return std::optional<chunk_splitter::ChunkSplitterType>(*kind);
}

// The members of a variant: "title" and the like are optional texts, `required` the one
// text it cannot go without.
sj::Result<std::vector<std::optional<std::string>>> variant_members(const sj::Value& rest, std::string_view variant,
                                                                    const std::vector<sj::FieldSpec>& fields,
                                                                    std::size_t required) {
  // One slot per field, in the order of the field list, so callers pick the results by the same
  // positions. An optional member that is absent or null leaves its slot empty.
  std::vector<std::optional<std::string>> out(fields.size());
  auto done = sj::read_struct(rest, variant, fields, [&](std::size_t i, const sj::Value& field) -> sj::Result<void> {
    // The required text is read with the strict reader, so null is refused for it, whereas the
    // other members accept null.
    if (i == required) {
      auto text = sj::read_string(field);
      if (!text) return tl::unexpected(text.error());
      out[i] = std::move(*text);
      return {};
    }
    return sj::assign(out[i], sj::read_optional_string(field));
  });
  if (!done) return tl::unexpected(done.error());
  return out;
}

// An object whose "type" member is the tag, beside the variant's members, or an array
// whose first value is the tag and whose other values are the members in order.
sj::Result<UploadType> upload_type_of(const sj::Value& v) {
  // Points into v, not into the copy made for the other members, so it stays valid for as long as
  // the caller's value does.
  const sj::Value* tag = nullptr;
  sj::Value rest;
  if (const auto* object = v.as_object()) {
    sj::Object members;
    // The tag may stand anywhere among the members. It is taken out so that the variant's own
    // reader does not meet a member it has no field for, and a second "type" is refused instead of
    // replacing the first.
    for (const auto& member : *object) {
      if (member.first != "type") {
        members.push_back(member);
        continue;
      }
      if (tag) return tl::unexpected(sj::duplicate_field("type"));
      tag = &member.second;
    }
    rest = sj::Value{std::move(members)};
  } else if (const auto* items = v.as_array()) {
    if (!items->empty()) tag = &items->front();
    // For ["url", null, "u", null] the tag is "url" and the rest is [null, "u", null], matching
    // title, url, description. An empty array skips nothing, as stepping past its end would be
    // undefined, and then fails below as a missing "type".
    rest = sj::Value{sj::Array(items->begin() + (items->empty() ? 0 : 1), items->end())};
  } else {
    return tl::unexpected(sj::invalid_type(v, "internally tagged enum UploadType"));
  }
  if (!tag) return tl::unexpected(sj::missing_field("type"));
  const auto* name = tag->as_string();
  if (!name) return tl::unexpected(sj::invalid_type(*tag, "variant identifier"));
  // A file carries no members of its own, so whatever stands beside the tag is not looked at.
  if (*name == "file") return UploadType{FileUpload{}};
  if (*name == "url") {
    // Position 1 is url, the only text that must be there. It is dereferenced below without a
    // test, which relies on read_struct refusing a record that lacks it.
    auto m = variant_members(rest, "variant UploadType::Url", {{"title", true}, {"url"}, {"description", true}}, 1);
    if (!m) return tl::unexpected(m.error());
    return UploadType{UrlUpload{std::move((*m)[0]), std::move(*(*m)[1]), std::move((*m)[2])}};
  }
  if (*name == "text") {
    // The order here is also the order of the array form and of the TextUpload members filled
    // below; a new member has to take the same place in all three.
    auto m = variant_members(rest, "variant UploadType::Text",
                             {{"title", true}, {"content"}, {"description", true}, {"section_name", true}}, 1);
    if (!m) return tl::unexpected(m.error());
    return UploadType{TextUpload{std::move((*m)[0]), std::move(*(*m)[1]), std::move((*m)[2]), std::move((*m)[3])}};
  }
  // Names are matched exactly, so "File" or "URL" ends here as well.
  return tl::unexpected("unknown variant `" + *name + "`, expected one of `file`, `url`, `text`");
}

std::string debug_optional(const std::optional<std::string>& v) {
  return v ? "Some(" + utils::debug_text::quote(*v) + ")" : "None";
}

// The order carries meaning twice: it is the order of the array form, and the index picks the case
// in UploadRequest::read. The flag true marks a member that an object may leave out. A new member
// belongs at the end with its own case, since the switch's default reads is_async.
const std::vector<sj::FieldSpec> kFields = {
    {"team_id"},           {"knowledge_base_id", true}, {"document_purpose"},     {"tags"},           {"upload_type"},
    {"source_path", true}, {"vector_only", true},       {"chunk_splitter", true}, {"is_async", true},
};
// The array form may leave off the members after these, which then take their defaults.
constexpr std::size_t kRequiredPositions = 5;

// The members the record is read with: all of them, or for an array of at least the
// required positions only those it gives.
sj::Result<std::vector<sj::FieldSpec>> fields_of(const sj::Value& value) {
  const auto* items = value.as_array();
  // Objects are checked against the full list, and so are arrays with nine values or more, which
  // leaves surplus values to read_struct.
  if (!items || items->size() >= kFields.size()) return kFields;
  // Four values give "invalid length 4, expected struct UploadRequest with 9 elements". The first
  // five positions must be given, including knowledge_base_id, which an array can only skip by
  // writing null.
  if (items->size() < kRequiredPositions) {
    return tl::unexpected(fmt::format("invalid length {}, expected struct UploadRequest with {} elements",
                                      items->size(), kFields.size()));
  }
  // Cutting the list to the array's length keeps values and fields in step. With six values the
  // list ends at source_path, and vector_only, chunk_splitter and is_async stay empty.
  return std::vector<sj::FieldSpec>(kFields.begin(), kFields.begin() + static_cast<std::ptrdiff_t>(items->size()));
}

}  // namespace

std::string debug_text(const UploadType& type) {
  if (std::holds_alternative<FileUpload>(type)) return "File";
  if (const auto* u = std::get_if<UrlUpload>(&type)) {
    // The address is masked before it is quoted, so the masking works on the raw text and not on
    // an escaped form. Doubled braces in the format string print as single ones.
    return fmt::format("Url {{ title: {}, url: {}, description: {} }}", debug_optional(u->title),
                       utils::debug_text::quote(utils::mask_secrets(u->url)), debug_optional(u->description));
  }
  const auto& t = std::get<TextUpload>(type);
  return fmt::format("Text {{ title: {}, content: {}, description: {}, section_name: {} }}", debug_optional(t.title),
                     utils::debug_text::quote(t.content), debug_optional(t.description),
                     debug_optional(t.section_name));
}

tl::expected<UploadRequest, RespError> UploadRequest::read(std::string_view json_text) {
  // Wraps a detail as FormDeserialize, which puts "Failed to deserialize form data: " before it
  // and, through UploadError::status, answers 400.
  auto refused = [](std::string detail) {
    return tl::unexpected(UploadError(UploadError::Kind::FormDeserialize, std::move(detail)).reply());
  };
  auto value = sj::parse_document(json_text);
  if (!value) return refused(std::move(value.error().detail));
  // Runs over the whole parsed value before any member is read, because PostgreSQL text cannot
  // hold a NUL character. The refusal brings its own status and text and so does not go through
  // refused.
  if (auto nul = request::extractor::nul_rejection(*value)) return tl::unexpected(RespError(nul->status, nul->text));
  auto fields = fields_of(*value);
  // fields_of knows nothing of positions in the text, so the raw JSON is passed along with its
  // message to have the place added.
  if (!fields) return refused(sj::locate_unnamed(json_text, fields.error()).detail);
  UploadRequest r;
  // Set before reading so that an absent key, or an array that ends early, leaves "". An explicit
  // null overwrites it with no value.
  r.source_path = std::string();
  auto done =
      sj::read_struct(*value, "UploadRequest", *fields, [&](std::size_t i, const sj::Value& field) -> sj::Result<void> {
        sj::Result<void> read;
        // The index counts within the chosen fields, which are the whole of kFields or its
        // beginning, so position i means the same member in both.
        switch (i) {
          case 0: read = sj::assign(r.team_id, sj::read_string(field)); break;
          case 1: read = sj::assign(r.knowledge_base_id, sj::read_optional_string(field)); break;
          case 2: read = sj::assign(r.document_purpose, purpose_list(field)); break;
          case 3: {
            // Named by the list reader itself: "tags[1]: ...".
            auto tags = sj::read_string_list(field, kFields[i].name);
            // Returned directly because the list reader has already put the member's name in
            // front; passing through the common end would name it twice.
            if (!tags) return tl::unexpected(tags.error());
            r.tags = std::move(*tags);
            return {};
          }
          case 4: read = sj::assign(r.upload_type, upload_type_of(field)); break;
          case 5: read = sj::assign(r.source_path, sj::read_optional_string(field)); break;
          case 6: read = sj::assign(r.vector_only, sj::read_optional_bool(field)); break;
          case 7: read = sj::assign(r.chunk_splitter, splitter_of(field)); break;
          default: read = sj::assign(r.is_async, sj::read_optional_bool(field)); break;
        }
        if (read) return {};
        // The path places the failure in the text; the message itself names none.
        const auto& error = read.error();
        // An indexed message joins the name without a separator, giving "document_purpose[1]:
        // ...", while a plain one gets a colon, giving "team_id: ...". This path is what
        // locate_unnamed works from.
        return tl::unexpected(std::string(kFields[i].name) + (error.starts_with("[") ? "" : ": ") + error);
      });
  if (!done) return refused(sj::locate_unnamed(json_text, done.error()).detail);
  return r;
}

J UploadRequest::upload_type_schema() {
  // Describes an object with the one allowed value of "type". The file variant uses it alone, and
  // the other two join it to their own members with allOf, matching the reader, which takes the
  // tag beside the members.
  auto tag = [](const char* value, const char* description) {
    return J{{"type", "object"},
             {"description", description},
             {"required", J::array({"type"})},
             {"properties", {{"type", {{"type", "string"}, {"enum", J::array({value})}}}}}};
  };
  auto nullable = [](const char* description) {
    return J{{"type", J::array({"string", "null"})}, {"description", description}};
  };
  // Only url is required here, and only content in the text variant below, the same members the
  // reader insists on; the others may be null or absent.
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

// Describes the object form. The required list has to match the entries of kFields without the
// true flag, and the names under $ref must exist among the API's components for the references to
// resolve.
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

// Only FormDeserialize and Parse show the text given to the constructor; for the other kinds it is
// dropped and a fixed sentence is returned, so a detail passed with them does not reach the reply.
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

// Kinds caused by what the caller sent share 400. CreateFile, InsertDb and SendParse fall to the
// default 500, and so does a new kind until it gets its own case.
http::status UploadError::status() const {
  switch (kind_) {
    case Kind::FormKey:
    case Kind::FormDeserialize:
    case Kind::FileParse:
    case Kind::FileName:
    case Kind::Request:
    case Kind::Parse: return http::status::bad_request;
    case Kind::DocumentNotFound: return http::status::not_found;
    default: return http::status::internal_server_error;
  }
}

}  // namespace server::routers::knowledge_documents::upload::single
