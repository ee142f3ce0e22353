/*
 * Converts job payloads between JSON text and the task structs. Each reader parses the text into a
 * `Value`, then gives `read_struct` a table of field names and a callback that receives a field's
 * position in that table, so table and switch must keep the same order. Nested fields go through
 * the assign helpers, and the first error travels up as a string in place of the struct. The
 * writers build the same key names by hand, so a renamed or added field has to change on both
 * sides.
 */
#include "pipeline_job/task/payloads.hpp"

#include <fmt/format.h>

#include "utils/strict_json.hpp"

namespace pipeline_job::task {
namespace {

namespace sj = utils::strict_json;
using sj::FieldSpec;
using sj::Value;
template <class T>
using Result = tl::expected<T, std::string>;

using sj::assign;

// The match is exact and case-sensitive: "Update" is found, "update" gives nullopt, which the
// caller turns into an error.
std::optional<DocumentParseType> parse_type_named(std::string_view name) {
  if (name == "Update") return DocumentParseType::Update;
  if (name == "Create") return DocumentParseType::Create;
  return std::nullopt;
}

// Both accepted forms use this text, so "Delete" and {"Delete": null} fail with the same message.
std::string unknown_parse_type(std::string_view name) {
  return fmt::format("unknown variant `{}`, expected `Update` or `Create`", name);
}

// "Create", or {"Create": null}.
Result<void> assign_parse_type(DocumentParseType& out, const Value& v) {
  // A null pointer means the value is no string, and control goes on to the map form.
  if (const auto* name = v.as_string()) {
    auto type = parse_type_named(*name);
    if (!type) return tl::unexpected(unknown_parse_type(*name));
    out = *type;
    return {};
  }
  if (const auto* object = v.as_object()) {
    // The size has to be checked before `front()`, because an empty object has no first entry.
    if (object->size() != 1) return tl::unexpected(std::string("invalid type: map, expected map with a single key"));
    const auto& [name, unit] = object->front();
    auto type = parse_type_named(name);
    if (!type) return tl::unexpected(unknown_parse_type(name));
    // The name is judged before its value, so {"Delete": 1} reports the unknown variant and
    // {"Create": 1} reports the value that is not null. `out` changes only after both checks.
    if (!unit.is_null()) return tl::unexpected(sj::invalid_type(unit, "unit variant"));
    out = *type;
    return {};
  }
  return tl::unexpected(sj::invalid_type(v, "string or map"));
}

Result<void> assign_identity(Identity& out, const Value& v) {
  return sj::read_struct(v, "Identity", {{"user_id"}, {"team_id"}, {"knowledge_base_id"}, {"knowledge_document_id"}},
                         [&](std::size_t i, const Value& f) -> Result<void> {
                           // Position 3, `knowledge_document_id`, falls to the default. A name
                           // inserted in the middle of the table shifts the later positions, and
                           // since all four are integers the compiler would not notice a mix-up.
                           switch (i) {
                             case 0: return assign(out.user_id, sj::read_i64(f));
                             case 1: return assign(out.team_id, sj::read_i64(f));
                             case 2: return assign(out.knowledge_base_id, sj::read_i64(f));
                             default: return assign(out.knowledge_document_id, sj::read_i64(f));
                           }
                         });
}

// ParseDoc and ChunkDoc share their form.
template <class Doc>
Result<Doc> read_identity_job(std::string_view text, std::string_view struct_name) {
  // `Doc` must be default constructible and have the members `identity` and `parse_type`; nothing
  // else of it is used.
  auto value = sj::parse(text);
  if (!value) return tl::unexpected(value.error());
  Doc doc;
  auto r = sj::read_struct(*value, struct_name, {{"identity"}, {"parse_type"}},
                           [&](std::size_t i, const Value& f) -> Result<void> {
                             // With two names in the table, any position but 0 is `parse_type`. A
                             // third field would need a switch here.
                             return i == 0 ? assign_identity(doc.identity, f) : assign_parse_type(doc.parse_type, f);
                           });
  // The error is wrapped again because `Result<void>` and `Result<Doc>` are different types; the
  // partly filled `doc` is dropped.
  if (!r) return tl::unexpected(r.error());
  return doc;
}

Result<void> assign_url_source(chunk::text::UrlSource& out, const Value& v) {
  return sj::read_struct(v, "variant TextUpload::Url", {{"title", true}, {"url"}, {"description", true}},
                         [&](std::size_t i, const Value& f) -> Result<void> {
                           // The two fields flagged true in the table are the ones read as
                           // optional strings; `url` is read as a plain string.
                           switch (i) {
                             case 0: return assign(out.title, sj::read_optional_string(f));
                             case 1: return assign(out.url, sj::read_string(f));
                             default: return assign(out.description, sj::read_optional_string(f));
                           }
                         });
}

Result<void> assign_text_source(chunk::text::TextSource& out, const Value& v) {
  return sj::read_struct(v, "variant TextUpload::Text",
                         {{"title", true}, {"content"}, {"description", true}, {"section_name", true}},
                         [&](std::size_t i, const Value& f) -> Result<void> {
                           // The table has one name more than that of the URL source, so
                           // `description` needs its own case and `section_name` takes the
                           // default.
                           switch (i) {
                             case 0: return assign(out.title, sj::read_optional_string(f));
                             case 1: return assign(out.content, sj::read_string(f));
                             case 2: return assign(out.description, sj::read_optional_string(f));
                             default: return assign(out.section_name, sj::read_optional_string(f));
                           }
                         });
}

// An object with exactly one key naming the source.
Result<void> assign_text_upload(TextUpload& out, const Value& v) {
  auto unknown = [](std::string_view name) {
    return fmt::format("unknown variant `{}`, expected `Url` or `Text`", name);
  };
  // No bare string is accepted, since both variants carry a body. This branch only picks the
  // message: "Url" is told that its body is missing, "Pdf" that the variant is unknown.
  if (const auto* name = v.as_string()) {
    if (*name == "Url" || *name == "Text")
      return tl::unexpected(fmt::format("invalid type: unit variant, expected struct variant TextUpload::{}", *name));
    return tl::unexpected(unknown(*name));
  }
  const auto* object = v.as_object();
  if (!object) return tl::unexpected(sj::invalid_type(v, "enum TextUpload"));
  if (object->size() != 1) return tl::unexpected(std::string("invalid type: map, expected map with a single key"));
  const auto& [name, body] = object->front();
  if (name == "Url") {
    // The body is read into a local first, so a failure halfway leaves `out` as it was.
    chunk::text::UrlSource source;
    if (auto r = assign_url_source(source, body); !r) return r;
    // The assignment also selects which alternative the variant holds, and `to_json` later picks
    // the key from that.
    out = std::move(source);
    return {};
  }
  if (name == "Text") {
    chunk::text::TextSource source;
    if (auto r = assign_text_source(source, body); !r) return r;
    out = std::move(source);
    return {};
  }
  return tl::unexpected(unknown(name));
}

Result<void> assign_chunk_splitter(chunk_splitter::ChunkSplitterType& out, const Value& v) {
  // The splitter has its own parser, which takes the result of `to_json()` and not the `Value`;
  // its error text is passed on unchanged.
  auto r = chunk_splitter::chunk_splitter_type_from_json(v.to_json());
  if (!r) return tl::unexpected(r.error());
  out = *r;
  return {};
}

}  // namespace

// Whatever is not `Update` is written as "Create", so a new enum value needs a branch here as well
// as in `parse_type_named`.
std::string_view to_string(DocumentParseType type) { return type == DocumentParseType::Update ? "Update" : "Create"; }

// `ordered_json` keeps the order of insertion, so the order of these assignments is the order of
// the keys in the output.
nlohmann::ordered_json to_json(const Identity& v) {
  nlohmann::ordered_json j;
  j["user_id"] = v.user_id;
  j["team_id"] = v.team_id;
  j["knowledge_base_id"] = v.knowledge_base_id;
  j["knowledge_document_id"] = v.knowledge_document_id;
  return j;
}

nlohmann::ordered_json to_json(const ParseDoc& v) {
  nlohmann::ordered_json j;
  j["identity"] = to_json(v.identity);
  // Writes the bare string form, the first of the two that `assign_parse_type` accepts.
  j["parse_type"] = std::string(to_string(v.parse_type));
  return j;
}

// Goes through a `ParseDoc` so that both jobs are written alike. A field added to `ChunkDoc` alone
// would not reach the output.
nlohmann::ordered_json to_json(const ChunkDoc& v) { return to_json(ParseDoc{v.identity, v.parse_type}); }

nlohmann::ordered_json to_json(const SyncFolderIdentity& v) {
  nlohmann::ordered_json j;
  j["user_id"] = v.user_id;
  j["team_id"] = v.team_id;
  j["folder_path"] = v.folder_path;
  return j;
}

nlohmann::ordered_json to_json(const TextUpload& v) {
  // An empty optional is written as null and its key stays, so the set of keys does not depend on
  // the data. Both arms name the JSON type because the conditional needs one common type.
  auto optional = [](const std::optional<std::string>& s) {
    return s ? nlohmann::ordered_json(*s) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json body;
  nlohmann::ordered_json j;
  // The source is wrapped under its variant's name, as in {"Url": {"title": null, "url": "u",
  // "description": null}}, the shape `assign_text_upload` expects.
  if (const auto* url = std::get_if<chunk::text::UrlSource>(&v)) {
    body["title"] = optional(url->title);
    body["url"] = url->url;
    body["description"] = optional(url->description);
    j["Url"] = std::move(body);
  } else {
    // `std::get` throws when the variant holds another alternative, so a third kind of source
    // needs its own branch before this one.
    const auto& text = std::get<chunk::text::TextSource>(v);
    body["title"] = optional(text.title);
    body["content"] = text.content;
    body["description"] = optional(text.description);
    body["section_name"] = optional(text.section_name);
    j["Text"] = std::move(body);
  }
  return j;
}

nlohmann::ordered_json to_json(const TextChunk& v) {
  nlohmann::ordered_json j;
  j["kb_id"] = v.kb_id;
  j["doc_id"] = v.doc_id;
  j["team_id"] = v.team_id;
  j["user_id"] = v.user_id;
  j["text"] = to_json(v.text);
  j["chunk_splitter"] = std::string(chunk_splitter::to_string(v.chunk_splitter));
  j["vector_only"] = v.vector_only;
  return j;
}

tl::expected<ParseDoc, std::string> read_parse_doc(std::string_view json_text) {
  return read_identity_job<ParseDoc>(json_text, "ParseDoc");
}

tl::expected<ChunkDoc, std::string> read_chunk_doc(std::string_view json_text) {
  return read_identity_job<ChunkDoc>(json_text, "ChunkDoc");
}

tl::expected<SyncFolderIdentity, std::string> read_sync_folder_identity(std::string_view json_text) {
  auto value = sj::parse(json_text);
  if (!value) return tl::unexpected(value.error());
  // The callback fills `out` by reference, and `out` is returned only when `read_struct` reports
  // success.
  SyncFolderIdentity out;
  auto r = sj::read_struct(*value, "SyncFolderIdentity", {{"user_id"}, {"team_id"}, {"folder_path"}},
                           [&](std::size_t i, const Value& f) -> Result<void> {
                             switch (i) {
                               case 0: return assign(out.user_id, sj::read_i64(f));
                               case 1: return assign(out.team_id, sj::read_i64(f));
                               default: return assign(out.folder_path, sj::read_string(f));
                             }
                           });
  if (!r) return tl::unexpected(r.error());
  return out;
}

tl::expected<TextChunk, std::string> read_text_chunk(std::string_view json_text) {
  auto value = sj::parse(json_text);
  if (!value) return tl::unexpected(value.error());
  TextChunk out;
  auto r =
      sj::read_struct(*value, "TextChunk",
                      {{"kb_id"}, {"doc_id"}, {"team_id"}, {"user_id"}, {"text"}, {"chunk_splitter"}, {"vector_only"}},
                      [&](std::size_t i, const Value& f) -> Result<void> {
                        // Positions 0 to 3 are all integers, so swapping two of them would compile
                        // and mix up the ids. Positions 4 and 5 hold nested types and use their
                        // own helpers; position 6, `vector_only`, takes the default.
                        switch (i) {
                          case 0: return assign(out.kb_id, sj::read_i64(f));
                          case 1: return assign(out.doc_id, sj::read_i64(f));
                          case 2: return assign(out.team_id, sj::read_i64(f));
                          case 3: return assign(out.user_id, sj::read_i64(f));
                          case 4: return assign_text_upload(out.text, f);
                          case 5: return assign_chunk_splitter(out.chunk_splitter, f);
                          default: return assign(out.vector_only, sj::read_bool(f));
                        }
                      });
  if (!r) return tl::unexpected(r.error());
  return out;
}

}  // namespace pipeline_job::task
