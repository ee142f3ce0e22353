/*
 * Converts between JSON and the typed records of the note routes. Incoming bodies pass through
 * read_fields, which checks them against a field list and hands each value to a switch that stores
 * it with assign; the first error ends the read. Outgoing rows become JSON through the response
 * functions, with absent values written as null. The schema functions describe the same shapes for
 * OpenAPI by hand, so a change to a field list or a response has to be repeated there.
 */
#include "types.hpp"

#include <fmt/format.h>

#include "conf/value_parsers.hpp"
#include "utils/debug_text.hpp"

namespace server::routers::note::types {
namespace {

namespace sj = utils::strict_json;
using seaorm_db::entities::from_json_value;
using seaorm_db::entities::to_json_text;

// Lets each switch case be a single return: the value is stored on success, and on failure the
// slot keeps what it had. T is deduced from both arguments, so the reader must yield exactly the
// field's type, optional included.
template <class T>
sj::Result<void> assign(T& slot, sj::Result<T> value) {
  if (!value) return tl::unexpected(value.error());
  slot = std::move(*value);
  return {};
}

// One item that is not a string fails the whole list. Order and repeats are kept, which the
// duplicate tag check on note creation depends on.
sj::Result<std::vector<std::string>> read_strings(const sj::Value& v) {
  const auto* items = v.as_array();
  if (!items) return tl::unexpected(sj::invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  for (const auto& item : *items) {
    auto s = sj::read_string(item);
    if (!s) return tl::unexpected(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

// Null and an empty array stay different: null gives no value, [] gives an empty list.
sj::Result<std::optional<std::vector<std::string>>> read_optional_strings(const sj::Value& v) {
  if (v.is_null()) return std::optional<std::vector<std::string>>();
  auto list = read_strings(v);
  if (!list) return tl::unexpected(list.error());
  return std::optional<std::vector<std::string>>(std::move(*list));
}

// Accepts JSON of whatever type, since metadata has no fixed shape. Null becomes an absent value
// and not a stored JSON null.
sj::Result<std::optional<nlohmann::json>> read_any(const sj::Value& v) {
  if (v.is_null()) return std::optional<nlohmann::json>();
  return std::optional<nlohmann::json>(v.to_json());
}

// There are two ways to fail: a value that is not a string is a type error, and a string that
// names no NoteType gives the error of from_json_value. The string is wrapped in JSON again
// because that function takes a JSON value.
sj::Result<NoteType> read_note_type(const sj::Value& v) {
  const auto* s = v.as_string();
  if (!s) return tl::unexpected(sj::invalid_type(v, "enum NoteType"));
  auto t = from_json_value<NoteType>(nlohmann::json(*s));
  if (!t) return tl::unexpected(t.error());
  return *t;
}

// The explicit optional return type lets the result go straight into assign for an optional field.
sj::Result<std::optional<std::int64_t>> read_optional_i64(const sj::Value& v) {
  if (v.is_null()) return std::optional<std::int64_t>();
  auto n = sj::read_i64(v);
  if (!n) return tl::unexpected(n.error());
  return std::optional<std::int64_t>(*n);
}

// Reads a record by its field list, naming the field in every error.
template <class Reader>
sj::Result<void> read_fields(const sj::Value& value, std::string_view name, const std::vector<sj::FieldSpec>& fields,
                             Reader reader) {
  // The index given to the reader is the position in fields, so the case numbers of each caller
  // depend on the order of its list. An error from the reader for color comes out as "color: "
  // followed by the message.
  return sj::read_struct(value, name, fields, [&](std::size_t index, const sj::Value& field) -> sj::Result<void> {
    auto read = reader(index, field);
    if (!read) return tl::unexpected(std::string(fields[index].name) + ": " + read.error());
    return {};
  });
}

// The type is passed as JSON so that it can be a single name or the list made by nullable.
J typed(J type, const char* description) { return J{{"type", std::move(type)}, {"description", description}}; }
// Gives a list of types, for example ["string", "null"], the JSON Schema way to allow null.
J nullable(const char* type) { return J::array({type, "null"}); }
J string_list() { return J{{"type", "array"}, {"items", {{"type", "string"}}}}; }
J int64(const char* description) { return J{{"type", "integer"}, {"format", "int64"}, {"description", description}}; }

// An absent value becomes null, so the key still appears in the object.
template <class T>
J optional_json(const std::optional<T>& v) {
  return v ? J(*v) : J(nullptr);
}

// Tests whether the text parses and discards the number; callers keep the text and parse it again
// when they need the value.
bool is_decimal_id(const std::string& text) { return conf::parse::signed_number(text).has_value(); }

}  // namespace

sj::Result<CreateNoteRequest> CreateNoteRequest::read(const sj::Value& value) {
  // Entries flagged true are those the schema leaves out of its required list. The position
  // matters: inserting a field in the middle shifts the case numbers below.
  static const std::vector<sj::FieldSpec> kFields = {
      {"team_id"},   {"title", true},     {"content", true},        {"metadata", true}, {"tags"},
      {"parent_id"}, {"source_id", true}, {"source_content", true}, {"color"}};
  CreateNoteRequest r;
  auto done =
      read_fields(value, "CreateNoteRequest", kFields, [&](std::size_t i, const sj::Value& f) -> sj::Result<void> {
        switch (i) {
          case 0: return assign(r.team_id, sj::read_string(f));
          case 1: return assign(r.title, sj::read_optional_string(f));
          case 2: return assign(r.content, sj::read_optional_string(f));
          case 3: return assign(r.metadata, read_any(f));
          case 4: return assign(r.tags, read_strings(f));
          case 5: return assign(r.parent_id, sj::read_string(f));
          case 6: return assign(r.source_id, sj::read_optional_string(f));
          case 7: return assign(r.source_content, sj::read_optional_string(f));
          // The last field, color at index 8, is taken by default, so a field appended to the list
          // without its own case would be written into color.
          default: return assign(r.color, sj::read_string(f));
        }
      });
  // The partly filled record is dropped on error, so a caller gets a complete request or none.
  if (!done) return tl::unexpected(done.error());
  return r;
}

// Optional fields are written as null when absent. The create handler logs this form of the
// request.
J CreateNoteRequest::to_json() const {
  return J{{"team_id", team_id},
           {"title", optional_json(title)},
           {"content", optional_json(content)},
           {"metadata", metadata ? J(*metadata) : J(nullptr)},
           {"tags", tags},
           {"parent_id", parent_id},
           {"source_id", optional_json(source_id)},
           {"source_content", optional_json(source_content)},
           {"color", color}};
}

// The required list must name the same fields as the unflagged entries in read. Metadata is given
// no type because read_any accepts any.
J CreateNoteRequest::schema() {
  return {{"type", "object"},
          {"required", J::array({"team_id", "tags", "parent_id", "color"})},
          {"properties",
           {{"team_id", typed("string", "Team ID")},
            {"title", typed(nullable("string"), "Note title (optional)")},
            {"content", typed(nullable("string"), "Note content (required)")},
            {"metadata", {{"description", "Note metadata including bbox information (optional)"}}},
            {"tags", {{"type", "array"}, {"items", {{"type", "string"}}}, {"description", "Tags for the note"}}},
            {"parent_id", typed("string", "Parent ID (note mapping ID)")},
            {"source_id", typed(nullable("string"), "Source ID (optional)")},
            {"source_content", typed(nullable("string"), "Source content (optional)")},
            {"color", typed("string", "Note color")}}}};
}

// Reading has proved just that the ids are strings; this checks that they hold numbers. It stops
// at the first bad field, so a request with several gets one message.
tl::expected<void, std::string> verify_note_request(const CreateNoteRequest& request) {
  if (!is_decimal_id(request.team_id)) return tl::unexpected(std::string("team_id must be a number string"));
  if (!is_decimal_id(request.parent_id)) return tl::unexpected(std::string("parent_id must be a number string"));
  // An absent source_id is valid, but a present one must parse, and an empty string counts as
  // present.
  if (request.source_id && !is_decimal_id(*request.source_id)) {
    return tl::unexpected(std::string("source_id must be a number string or null"));
  }
  return {};
}

// No field is mandatory here. For tags and metadata an explicit null reads the same as leaving the
// field out, while an empty tag list remains a value of its own.
sj::Result<UpdateNoteRequest> UpdateNoteRequest::read(const sj::Value& value) {
  static const std::vector<sj::FieldSpec> kFields = {{"title", true}, {"content", true},   {"metadata", true},
                                                     {"tags", true},  {"source_id", true}, {"source_content", true},
                                                     {"color", true}};
  UpdateNoteRequest r;
  auto done =
      read_fields(value, "UpdateNoteRequest", kFields, [&](std::size_t i, const sj::Value& f) -> sj::Result<void> {
        switch (i) {
          case 0: return assign(r.title, sj::read_optional_string(f));
          case 1: return assign(r.content, sj::read_optional_string(f));
          case 2: return assign(r.metadata, read_any(f));
          // Uses the optional list reader, unlike note creation, where tags must be an array.
          case 3: return assign(r.tags, read_optional_strings(f));
          case 4: return assign(r.source_id, sj::read_optional_string(f));
          case 5: return assign(r.source_content, sj::read_optional_string(f));
          default: return assign(r.color, sj::read_optional_string(f));
        }
      });
  if (!done) return tl::unexpected(done.error());
  return r;
}

// There is no required list, in line with the field list in read, where each entry is flagged.
J UpdateNoteRequest::schema() {
  return {{"type", "object"},
          {"properties",
           {{"title", typed(nullable("string"), "Note title (optional)")},
            {"content", typed(nullable("string"), "Note content (optional)")},
            {"metadata", {{"description", "Note metadata including bbox information (optional)"}}},
            {"tags",
             {{"type", nullable("array")},
              {"items", {{"type", "string"}}},
              {"description", "Tags for the note (optional)"}}},
            {"source_id", typed(nullable("string"), "Source ID (optional)")},
            {"source_content", typed(nullable("string"), "Source content (optional)")},
            {"color", typed(nullable("string"), "Note color (optional)")}}}};
}

// Here source_id is a JSON integer, whereas in the note requests it is a string of digits. The
// team_id is still a string and is parsed later, when the mapping is created.
sj::Result<CreateNoteMappingRequest> CreateNoteMappingRequest::read(const sj::Value& value) {
  static const std::vector<sj::FieldSpec> kFields = {{"note_type"}, {"source_id", true}, {"team_id"}};
  CreateNoteMappingRequest r;
  auto done = read_fields(value, "CreateNoteMappingRequest", kFields,
                          [&](std::size_t i, const sj::Value& f) -> sj::Result<void> {
                            switch (i) {
                              case 0: return assign(r.note_type, read_note_type(f));
                              case 1: return assign(r.source_id, read_optional_i64(f));
                              default: return assign(r.team_id, sj::read_string(f));
                            }
                          });
  if (!done) return tl::unexpected(done.error());
  return r;
}

// note_type is written as its text form, the counterpart of what read_note_type takes in.
J CreateNoteMappingRequest::to_json() const {
  return J{{"note_type", to_json_text(note_type)}, {"source_id", optional_json(source_id)}, {"team_id", team_id}};
}

// The $ref resolves only if the route that publishes this schema also registers NoteType under
// that name.
J CreateNoteMappingRequest::schema() {
  return {
      {"type", "object"},
      {"required", J::array({"note_type", "team_id"})},
      {"properties",
       {{"note_type", {{"$ref", "#/components/schemas/NoteType"}, {"description", "Note type"}}},
        {"source_id", {{"type", nullable("integer")}, {"format", "int64"}, {"description", "Source ID (optional)"}}},
        {"team_id", typed("string", "Team ID")}}}};
}

// Both lists have to be present even when unused: {"tags": [], "color": []} is the filter that
// lets each note through.
sj::Result<NoteFilter> NoteFilter::read(const sj::Value& value) {
  static const std::vector<sj::FieldSpec> kFields = {{"tags"}, {"color"}, {"substring", true}};
  NoteFilter r;
  auto done = read_fields(value, "NoteFilter", kFields, [&](std::size_t i, const sj::Value& f) -> sj::Result<void> {
    switch (i) {
      case 0: return assign(r.tags, read_strings(f));
      case 1: return assign(r.color, read_strings(f));
      default: return assign(r.substring, sj::read_optional_string(f));
    }
  });
  if (!done) return tl::unexpected(done.error());
  return r;
}

// Log text for the filter. With nothing set it reads NoteFilter { tags: [], color: [], substring:
// None }. Strings are quoted, so a comma inside a tag cannot be taken for a separator.
std::string NoteFilter::debug_text() const {
  auto list = [](const std::vector<std::string>& items) {
    std::string out = "[";
    // The text starts as one bracket, so a length above 1 means an item is already there and a
    // comma is due.
    for (const auto& s : items) out += (out.size() > 1 ? ", " : "") + utils::debug_text::quote(s);
    return out + "]";
  };
  return fmt::format("NoteFilter {{ tags: {}, color: {}, substring: {} }}", list(tags), list(color),
                     substring ? "Some(" + utils::debug_text::quote(*substring) + ")" : std::string("None"));
}

// The substring is marked with nullable, while the other request schemas here list null as a type.
J NoteFilter::schema() {
  return {
      {"type", "object"},
      {"required", J::array({"tags", "color"})},
      {"properties",
       {{"tags", string_list()}, {"color", string_list()}, {"substring", {{"type", "string"}, {"nullable", true}}}}}};
}

// Reads the page from free-form metadata and treats whatever does not fit as no page instead of an
// error. A page_no of 3 gives 3; -1, 2.5, "3" or a missing key give no value, as does metadata
// that is not an object.
std::optional<std::uint64_t> page_no(const nlohmann::ordered_json& metadata) {
  if (!metadata.is_object()) return std::nullopt;
  auto it = metadata.find("page_no");
  if (it == metadata.end()) return std::nullopt;
  // The unsigned test comes first because is_number_integer is also true for unsigned values.
  // Taking those through int64 would spoil numbers above its maximum.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  // Covers non-negative numbers held as signed integers, which arise when the JSON was built from
  // a signed value; the sign test keeps the cast from wrapping.
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

// page_no is computed from the metadata on each call, and the metadata is sent whole beside it.
// Timestamps are converted to UTC before formatting.
J note_response(const seaorm_db::entities::notes::Model& row) {
  auto page = page_no(row.metadata);
  return J{{"id", row.id},
           {"team_id", row.team_id},
           {"title", optional_json(row.title)},
           {"content", row.content},
           {"metadata", J(row.metadata)},
           {"tags", optional_json(row.tags)},
           {"created_by_user_id", row.created_by_user_id},
           {"created_at", row.created_at.utc().to_rfc3339()},
           {"updated_at", row.updated_at.utc().to_rfc3339()},
           {"color", row.color},
           {"source_content", optional_json(row.source_content)},
           {"parent_id", row.parent_id},
           {"source_id", optional_json(row.source_id)},
           {"page_no", page ? J(*page) : J(nullptr)}};
}

// Title, tags, source_content, source_id and page_no are not listed as required, although
// note_response writes them as null when absent. The minimum of 0 for page_no follows from the
// unsigned result of page_no.
J note_response_schema() {
  auto nullable_int = [](const char* d) {
    return J{{"type", nullable("integer")}, {"format", "int64"}, {"description", d}};
  };
  auto time = [](const char* d) { return J{{"type", "string"}, {"format", "date-time"}, {"description", d}}; };
  return {{"type", "object"},
          {"required", J::array({"id", "team_id", "content", "metadata", "created_by_user_id", "created_at",
                                 "updated_at", "color", "parent_id"})},
          {"properties",
           {{"id", int64("Note ID")},
            {"team_id", int64("Team ID")},
            {"title", typed(nullable("string"), "Note title")},
            {"content", typed("string", "Note content")},
            {"metadata", {{"description", "Note metadata"}}},
            {"tags", {{"type", nullable("array")}, {"items", {{"type", "string"}}}, {"description", "Tags"}}},
            {"created_by_user_id", int64("Created by user ID")},
            {"created_at", time("Created at timestamp")},
            {"updated_at", time("Updated at timestamp")},
            {"color", typed("string", "Note color")},
            {"source_content", typed(nullable("string"), "Source content")},
            {"parent_id", int64("Parent ID (note mapping ID)")},
            {"source_id", nullable_int("Source ID")},
            {"page_no", {{"type", nullable("integer")}, {"format", "int64"}, {"minimum", 0}}}}}};
}

// The note is a reference, so a route using this schema must register NoteResponse as well.
J update_note_response_schema() {
  return {{"type", "object"},
          {"required", J::array({"update_success", "note"})},
          {"properties",
           {{"update_success", typed("boolean", "Whether update was successful")},
            {"note", {{"$ref", "#/components/schemas/NoteResponse"}, {"description", "Updated note"}}}}}};
}

// The reply leaves out the team_id and knowledge_id that the row also holds, so the creator of a
// mapping does not learn its knowledge base from here.
J note_mapping_response(const seaorm_db::entities::note_mapping::Model& row) {
  return J{{"id", row.id},
           {"note_type", to_json_text(row.note_type)},
           {"source_id", optional_json(row.source_id)},
           {"created_at", row.created_at.utc().to_rfc3339()},
           {"updated_at", row.updated_at.utc().to_rfc3339()}};
}

// Derived from the enum itself, so unlike the schemas above it has no list of values to keep up by
// hand here.
J note_type_schema() { return J(seaorm_db::entities::openapi_schema<NoteType>()); }

}  // namespace server::routers::note::types
