/*
 * Turns a strict-JSON value into a create request and offers two views of the result: a one-line
 * text for logs and a JSON schema for the API document. Reading walks one table of field names,
 * and the position in that table decides which member a value goes to, so table and switch must
 * change together. The first field that fails ends the read, and its name is put before the error
 * text. The schema is written by hand and has to be kept in step with what the reader accepts.
 */
#include <fmt/format.h>

#include "server/routers/knowledge_base/new.hpp"
#include "utils/debug_text.hpp"

namespace server::routers::knowledge_bases::new_ {
namespace {

namespace sj = utils::strict_json;
using J = nlohmann::ordered_json;

// A value that isn't a string, null included, is a type error here, so unlike the other optional
// fields purpose can be left out but not sent as null. A string that names no enum value passes on
// the error of from_json_value.
sj::Result<DocumentPurpose> purpose_of(const sj::Value& v) {
  const auto* s = v.as_string();
  if (!s) return tl::unexpected(sj::invalid_type(v, "enum DocumentPurpose"));
  auto p = seaorm_db::entities::from_json_value<DocumentPurpose>(nlohmann::json(*s));
  if (!p) return tl::unexpected(p.error());
  return *p;
}

// Stores a read value in its member or hands the error on with the member untouched. T is deduced
// from both arguments, so member and reader must agree exactly: an optional member needs a reader
// that yields an optional.
template <class T>
sj::Result<void> assign(T& slot, sj::Result<T> value) {
  if (!value) return tl::unexpected(value.error());
  slot = std::move(*value);
  return {};
}

// Keeps an absent value apart from an empty one: no value prints None, while an empty string
// prints Some around a quoted empty text.
std::string debug_optional(const std::optional<std::string>& v) {
  return v ? "Some(" + utils::debug_text::quote(*v) + ")" : "None";
}
std::string debug_optional(const std::optional<bool>& v) { return v ? fmt::format("Some({})", *v) : "None"; }

// The order is fixed by the case numbers in read, for example index 5 is purpose. The flag true
// marks a key that may be absent; team_id and name lack it, and the required list in schema names
// the same two.
const std::vector<sj::FieldSpec> kFields = {
    {"team_id"},           {"root_id", true}, {"parent_id", true},    {"name"},
    {"description", true}, {"purpose", true}, {"return_error", true}, {"is_folder", true},
    {"source_path", true}, {"hash", true},
};

}  // namespace

sj::Result<CreateKnowledgeBaseRequest> CreateKnowledgeBaseRequest::read(const sj::Value& value) {
  CreateKnowledgeBaseRequest r;
  // Absent keys take these; a null given for an optional one means "not given".
  r.return_error = false;
  r.is_folder = false;
  // Absent, source_path is an empty string rather than no value, so code that tests for a path
  // must test for empty text as well.
  r.source_path = std::string();
  auto done = sj::read_struct(value, "CreateKnowledgeBaseRequest", kFields,
                              [&](std::size_t index, const sj::Value& field) -> sj::Result<void> {
                                sj::Result<void> read;
                                // Hash, at index 9, is read by the default branch. A new entry in
                                // kFields needs its own case, or its value would land in hash.
                                switch (index) {
                                  case 0: read = assign(r.team_id, sj::read_string(field)); break;
                                  case 1: read = assign(r.root_id, sj::read_optional_string(field)); break;
                                  case 2: read = assign(r.parent_id, sj::read_optional_string(field)); break;
                                  case 3: read = assign(r.name, sj::read_string(field)); break;
                                  case 4: read = assign(r.description, sj::read_optional_string(field)); break;
                                  case 5: read = assign(r.purpose, purpose_of(field)); break;
                                  case 6: read = assign(r.return_error, sj::read_optional_bool(field)); break;
                                  case 7: read = assign(r.is_folder, sj::read_optional_bool(field)); break;
                                  case 8: read = assign(r.source_path, sj::read_optional_string(field)); break;
                                  default: read = assign(r.hash, sj::read_optional_string(field)); break;
                                }
                                // The same index looks up the name, so a bad value at index 3 is
                                // reported as "name: " and then the reader's text.
                                if (!read)
                                  return tl::unexpected(std::string(kFields[index].name) + ": " + read.error());
                                return {};
                              });
  if (!done) return tl::unexpected(done.error());
  return r;
}

// Doubled braces are how fmt prints a literal brace. The arguments are matched to the placeholders
// by position alone, so a new field has to go in at the same place in both.
std::string CreateKnowledgeBaseRequest::debug_text() const {
  return fmt::format(
      "CreateKnowledgeBaseRequest {{ team_id: {}, root_id: {}, parent_id: {}, name: {}, description: {}, purpose: {}, "
      "return_error: {}, is_folder: {}, source_path: {}, hash: {} }}",
      utils::debug_text::quote(team_id), debug_optional(root_id), debug_optional(parent_id),
      utils::debug_text::quote(name), debug_optional(description), seaorm_db::entities::diagnostic_name(purpose),
      debug_optional(return_error), debug_optional(is_folder), debug_optional(source_path), debug_optional(hash));
}

// The ordered JSON type keeps keys in the order they are written here, which is the order they
// have in the output.
J CreateKnowledgeBaseRequest::schema() {
  auto typed = [](J type, const char* description) {
    return J{{"type", std::move(type)}, {"description", description}};
  };
  const J text = "string";
  // A type given as an array means either is allowed, so the optional fields may be null as well
  // as absent. Purpose refers to its enum schema instead and allows no null, as in purpose_of.
  const J nullable_text = J::array({"string", "null"});
  const J nullable_flag = J::array({"boolean", "null"});
  return {{"type", "object"},
          {"required", J::array({"team_id", "name"})},
          {"properties",
           {{"team_id", typed(text, "Team ID that this knowledge base belongs to")},
            {"root_id", typed(nullable_text, "ID of the root knowledge base if this is a sub-knowledge base")},
            {"parent_id", typed(nullable_text, "ID of the parent knowledge base if this is a sub-knowledge base")},
            {"name", typed(text, "Name of the knowledge base, must be at least 3 characters and not empty")},
            {"description", typed(nullable_text, "Optional description of the knowledge base")},
            {"purpose",
             {{"$ref", "#/components/schemas/DocumentPurpose"},
              {"description", "Purpose of the knowledge base, defaults to KnowledgeQa"}}},
            {"return_error", typed(nullable_flag, "Whether to return errors during processing, defaults to false")},
            {"is_folder", typed(nullable_flag, "Whether this is a folder type knowledge base, defaults to false")},
            {"source_path", typed(nullable_text, "Source path for folder type knowledge bases, defaults to None")},
            {"hash", typed(nullable_text, "Hash value for identifying the knowledge base, optional")}}}};
}

}  // namespace server::routers::knowledge_bases::new_
