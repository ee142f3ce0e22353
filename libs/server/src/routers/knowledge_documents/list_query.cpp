/*
 * Turns a parsed JSON body into a ListQuery, renders that query as text for the log and describes
 * it for OpenAPI. ListQuery::read looks each key up in kFields and hands the value to read_field
 * by index; keys it does not know are set aside for read_page. The value readers defined here
 * share one contract: null gives an empty optional, and a wrong shape gives an error text without
 * the field's name, which ListQuery::read puts in front. A bad filter fails the whole read, while
 * a bad page request only leaves the page empty.
 */
#include "list_query.hpp"

#include "utils/strict_json_document.hpp"

#include <fmt/format.h>

#include "utils/debug_text.hpp"

namespace server::routers::knowledge_documents::select {

namespace {

namespace sj = utils::strict_json;
using J = nlohmann::ordered_json;
using seaorm_db::entities::DbEnum;

// The position of a name is its meaning: read_field switches on the index, and ListQuery::read
// takes index 16 and up to be the three time ranges. Adding or moving a name means changing both,
// and the ranges have to stay last.
constexpr const char* kFields[] = {"knowledge_base_id",
                                   "doc_ids",
                                   "title_like",
                                   "source_type",
                                   "doc_type",
                                   "purposes",
                                   "splitter_name_like",
                                   "file_size_range",
                                   "chunk_size",
                                   "chunk_overlap",
                                   "hash_md5",
                                   "tags",
                                   "status",
                                   "status_message_like",
                                   "is_active",
                                   "created_by_user_id",
                                   "processed_at_range",
                                   "created_at_range",
                                   "updated_at_range"};
// Also serves as the "no such field" index in ListQuery::read, being one past the last valid
// position.
constexpr std::size_t kFieldCount = std::size(kFields);

// Three outcomes: an error text, an empty optional for null, or an engaged optional with the
// value.
template <class T>
using Read = sj::Result<std::optional<T>>;

Read<std::int32_t> read_optional_i32(const sj::Value& v) {
  if (v.is_null()) return std::nullopt;
  // Read at 64 bits first, so that an integer that is merely too large gets its own message:
  // 3000000000 is refused as "invalid value: integer `3000000000`, expected i32", not as a wrong
  // type.
  auto n = sj::read_i64(v);
  if (!n) return tl::unexpected(fmt::format("invalid type: {}, expected i32", sj::describe(v)));
  if (*n < INT32_MIN || *n > INT32_MAX)
    return tl::unexpected(fmt::format("invalid value: integer `{}`, expected i32", *n));
  return static_cast<std::int32_t>(*n);
}

Read<std::vector<std::string>> read_strings(const sj::Value& v) {
  if (v.is_null()) return std::nullopt;
  auto list = sj::read_string_list(v, "");
  // The list reader is given an empty name, so a leading ": " in its error would double the one
  // ListQuery::read adds. It is cut off here; an error that starts with an index, such as "[1]:
  // ...", passes unchanged.
  if (!list) return tl::unexpected(list.error().starts_with(": ") ? list.error().substr(2) : list.error());
  return std::move(*list);
}

// Stops at the first bad entry and reports its zero-based index, so a number in second place gives
// an error starting with "[1]: ". An empty array gives an engaged optional holding an empty
// vector, which is not the same as null.
template <DbEnum E>
Read<std::vector<E>> read_enums(const sj::Value& v) {
  if (v.is_null()) return std::nullopt;
  const auto* items = v.as_array();
  if (!items) return tl::unexpected(sj::invalid_type(v, "a sequence"));
  std::vector<E> out;
  for (std::size_t i = 0; i < items->size(); ++i) {
    const auto& item = (*items)[i];
    if (!item.as_string())
      return tl::unexpected(fmt::format("[{}]: {}", i, sj::invalid_type(item, "a string variant")));
    auto e = seaorm_db::entities::from_json_value<E>(*item.as_string());
    if (!e) return tl::unexpected(fmt::format("[{}]: {}", i, e.error()));
    out.push_back(*e);
  }
  return out;
}

// Takes an array of exactly two entries and calls element only for those that are not null. [null,
// 10] gives an empty first side and 10 as the second, [5] fails with "invalid length 1, expected a
// tuple of size 2", and null in place of the array gives no pair at all.
template <class T, class F>
Read<Pair<T>> read_pair(const sj::Value& v, F&& element) {
  if (v.is_null()) return std::nullopt;
  const auto* items = v.as_array();
  if (!items) return tl::unexpected(sj::invalid_type(v, "a tuple of size 2"));
  if (items->size() < 2)
    return tl::unexpected(fmt::format("invalid length {}, expected a tuple of size 2", items->size()));
  // Too many entries are reported with the shared trailing-characters text, unlike too few, which
  // name the length found.
  if (items->size() > 2) return tl::unexpected(std::string(sj::kTrailingCharacters));
  Pair<T> out;
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& item = (*items)[i];
    if (item.is_null()) continue;
    auto value = element(item);
    if (!value) return tl::unexpected(fmt::format("[{}]: {}", i, value.error()));
    (i == 0 ? out.first : out.second) = std::move(*value);
  }
  return out;
}

// Reads one own field; errors come back without the field's name.
sj::Result<void> read_field(ListQuery& q, std::size_t index, const sj::Value& v) {
  // Moves the read result over the slot, or passes the error on and leaves the slot untouched. A
  // null therefore stores an empty optional.
  auto assign = [](auto& slot, auto read) -> sj::Result<void> {
    if (!read) return tl::unexpected(read.error());
    slot = std::move(*read);
    return {};
  };
  // The case numbers are positions in kFields.
  switch (index) {
    case 0: return assign(q.knowledge_base_id, sj::read_optional_string(v));
    case 1: return assign(q.doc_ids, read_strings(v));
    case 2: return assign(q.title_like, sj::read_optional_string(v));
    case 3: return assign(q.source_type, read_enums<DocumentSource>(v));
    case 4: return assign(q.doc_type, read_enums<DocumentType>(v));
    case 5: return assign(q.purposes, read_enums<DocumentPurpose>(v));
    case 6: return assign(q.splitter_name_like, sj::read_optional_string(v));
    case 7:
      return assign(q.file_size_range, read_pair<std::int64_t>(v, [](const sj::Value& e) { return sj::read_i64(e); }));
    case 8: return assign(q.chunk_size, read_optional_i32(v));
    case 9: return assign(q.chunk_overlap, read_optional_i32(v));
    case 10: return assign(q.hash_md5, sj::read_optional_string(v));
    case 11: return assign(q.tags, read_strings(v));
    case 12: return assign(q.status, read_enums<DocumentStatus>(v));
    case 13: return assign(q.status_message_like, sj::read_optional_string(v));
    case 14: return assign(q.is_active, sj::read_optional_bool(v));
    case 15: return assign(q.created_by_user_id, sj::read_optional_string(v));
    // Covers 16, 17 and 18, the time ranges, as the caller passes only indexes below kFieldCount.
    // The bounds are kept as the strings received; their date format is not checked here.
    default: {
      auto range = read_pair<std::string>(v, [](const sj::Value& e) { return sj::read_string(e); });
      auto& slot = index == 16 ? q.processed_at_range : index == 17 ? q.created_at_range : q.updated_at_range;
      return assign(slot, std::move(range));
    }
  }
}

// A whole number or null; anything else, or a second entry, spoils the page request.
std::optional<request::page::Pagination> read_page(const std::vector<const sj::Object::value_type*>& rest) {
  request::page::Pagination page;
  // Tracks which keys occurred, not which had values, so a null followed by a number for the same
  // key still counts as a repeat.
  bool seen_page = false, seen_size = false;
  for (const auto* entry : rest) {
    const bool is_page = entry->first == "page";
    // Other unknown keys are skipped, so they neither fail the body nor spoil the page request.
    if (!is_page && entry->first != "page_size") continue;
    bool& seen = is_page ? seen_page : seen_size;
    if (seen) return std::nullopt;
    seen = true;
    // Null leaves this member as Pagination initialises it.
    if (entry->second.is_null()) continue;
    auto n = sj::read_i64(entry->second);
    if (!n) return std::nullopt;
    (is_page ? page.page : page.page_size) = *n;
  }
  // With neither key present this is still an engaged Pagination holding its initial values; an
  // empty optional means a repeated or unreadable key.
  return page;
}

// Declared ahead because debug and debug_one call each other through Pair. The arguments are
// mostly standard types, for which argument-dependent lookup does not search this namespace, so an
// overload must be declared before the template that uses it.
template <class T>
std::string debug(const std::optional<T>& v);

std::string debug_one(const std::string& s) { return utils::debug_text::quote(s); }
std::string debug_one(std::int64_t n) { return std::to_string(n); }
std::string debug_one(std::int32_t n) { return std::to_string(n); }
std::string debug_one(bool b) { return b ? "true" : "false"; }
template <DbEnum E>
std::string debug_one(E e) {
  return seaorm_db::entities::diagnostic_name(e);
}
// Writes the separator before each entry but the first, so {1, 2} prints as [1, 2] and an empty
// vector as [].
template <class T>
std::string debug_one(const std::vector<T>& v) {
  std::string out = "[";
  for (std::size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + debug_one(v[i]);
  return out + "]";
}
template <class T>
std::string debug_one(const Pair<T>& p) {
  return "(" + debug(p.first) + ", " + debug(p.second) + ")";
}
// Nests with the pair overload: a file_size_range read from [5, null] prints as Some((Some(5),
// None)).
template <class T>
std::string debug(const std::optional<T>& v) {
  return v ? "Some(" + debug_one(*v) + ")" : "None";
}

J nullable(const char* type, const char* description) {
  return {{"type", J::array({type, "null"})}, {"description", description}};
}
// Refers to the enum by its schema name, so the reference resolves only if the finished document
// holds a schema under exactly that name.
J enum_list(const char* name, const char* description) {
  return {{"type", J::array({"array", "null"})},
          {"items", {{"$ref", std::string("#/components/schemas/") + name}}},
          {"description", description}};
}
J date_time(const char* description) {
  return {{"type", "string"}, {"format", "date-time"}, {"description", description}};
}

}  // namespace

// Works through the entries in the object's order and returns the first error met. The defaults
// for the ranges and the page request come after the loop, once it is known which keys were
// present.
sj::Result<ListQuery> ListQuery::read(const sj::Value& value) {
  const auto* object = value.as_object();
  if (!object) return tl::unexpected(sj::invalid_type(value, "struct ListQuery"));
  ListQuery q;
  bool seen[kFieldCount] = {};
  // Points into the caller's value instead of copying entries; the pointers are used only by
  // read_page, before this function returns.
  std::vector<const sj::Object::value_type*> rest;
  for (const auto& entry : *object) {
    std::size_t index = kFieldCount;
    for (std::size_t i = 0; i < kFieldCount; ++i)
      if (entry.first == kFields[i]) index = i;
    if (index == kFieldCount) {
      rest.push_back(&entry);
      continue;
    }
    // Checked by key, so a repeat is refused even if the earlier value was null.
    if (seen[index]) return tl::unexpected(fmt::format("duplicate field `{}`", entry.first));
    seen[index] = true;
    auto read = read_field(q, index, entry.second);
    if (!read) {
      // An error about a list entry starts with its index and is joined directly to the name, as
      // in "doc_type[1]: ..."; other errors get a separator, as in "chunk_size: invalid type:
      // ...".
      const bool indexed = read.error().starts_with("[");
      return tl::unexpected(fmt::format("{}{}{}", entry.first, indexed ? "" : ": ", read.error()));
    }
  }
  // Tests whether the key was seen, not whether the slot is empty: an explicit null also leaves
  // the slot empty and must not be replaced by the default range.
  for (std::size_t i = 16; i < kFieldCount; ++i)
    if (!seen[i])
      (i == 16 ? q.processed_at_range : i == 17 ? q.created_at_range : q.updated_at_range) = default_time_range();
  q.page = read_page(rest);
  return q;
}

// Names and arguments are paired by position only, so a new field has to go into the format string
// and the argument list at the same place. The doubled braces print as single ones.
std::string ListQuery::debug_text() const {
  // Built apart from the other fields because there is no debug_one overload for Pagination.
  std::string page_text = "None";
  if (page)
    page_text = "Some(Pagination { page: " + debug(page->page) + ", page_size: " + debug(page->page_size) + " })";
  return fmt::format(
      "ListQuery {{ knowledge_base_id: {}, doc_ids: {}, title_like: {}, source_type: {}, doc_type: {}, purposes: {}, "
      "splitter_name_like: {}, file_size_range: {}, chunk_size: {}, chunk_overlap: {}, hash_md5: {}, tags: {}, "
      "status: {}, status_message_like: {}, is_active: {}, created_by_user_id: {}, processed_at_range: {}, "
      "created_at_range: {}, updated_at_range: {}, page: {} }}",
      debug(knowledge_base_id), debug(doc_ids), debug(title_like), debug(source_type), debug(doc_type), debug(purposes),
      debug(splitter_name_like), debug(file_size_range), debug(chunk_size), debug(chunk_overlap), debug(hash_md5),
      debug(tags), debug(status), debug(status_message_like), debug(is_active), debug(created_by_user_id),
      debug(processed_at_range), debug(created_at_range), debug(updated_at_range), page_text);
}

// The outer optional is engaged here, so the result can be assigned straight to a range slot; only
// the end of the range is empty.
std::optional<Pair<std::string>> default_time_range() {
  return Pair<std::string>{std::string("1970-01-01 00:00:00"), std::nullopt};
}

J ListQuery::openapi_schema() {
  const J int64_or_null = {{"type", J::array({"integer", "null"})}, {"format", "int64"}};
  // Keyed by the same names as kFields but in alphabetical order, which ordered_json keeps.
  // Nothing ties the two lists together, so a renamed or added filter must be changed in both. For
  // file_size_range, "items": false forbids entries beyond the two in prefixItems, matching
  // read_pair.
  J properties = {
      {"chunk_overlap",
       {{"type", J::array({"integer", "null"})},
        {"format", "int32"},
        {"description", "The chunk overlap of the document to filter by"}}},
      {"chunk_size",
       {{"type", J::array({"integer", "null"})},
        {"format", "int32"},
        {"description", "The chunk size of the document to filter by"}}},
      {"created_at_range",
       date_time("The created at range of the document to filter by (start_time, end_time) (default: current time)")},
      {"created_by_user_id", nullable("string", "The created by user id of the document to filter by")},
      {"doc_ids",
       {{"type", J::array({"array", "null"})},
        {"items", {{"type", "string"}}},
        {"description", "The IDs of the documents to filter by"}}},
      {"doc_type", enum_list("DocumentType", "The document type of the document to filter by")},
      {"file_size_range",
       {{"type", J::array({"array", "null"})},
        {"prefixItems", J::array({int64_or_null, int64_or_null})},
        {"items", false},
        {"description", "The file size range of the document to filter by"}}},
      {"hash_md5", nullable("string", "The hash md5 of the document to filter by")},
      {"is_active", nullable("boolean", "The is active of the document to filter by")},
      {"knowledge_base_id", nullable("string", "The ID of the knowledge base to filter by")},
      {"processed_at_range",
       date_time("The processed at range of the document to filter by\nThe processed at range of the document to "
                 "filter by (default: current time)")},
      {"purposes", enum_list("DocumentPurpose", "The purposes of the document to filter by")},
      {"source_type", enum_list("DocumentSource", "The source type of the document to filter by")},
      {"splitter_name_like", nullable("string", "The splitter name of the document to filter by")},
      {"status", enum_list("DocumentStatus", "The status of the document to filter by")},
      {"status_message_like", nullable("string", "The status message of the document to filter by")},
      {"tags",
       {{"type", J::array({"array", "null"})},
        {"items", {{"type", "string"}}},
        {"description", "The tags of the document to filter by"}}},
      {"title_like", nullable("string", "The title of the document to filter by")},
      {"updated_at_range", date_time("The updated at range of the document to filter by (default: current time)")},
  };
  // allOf lays the page request and the filters over the same object, which is how "page" and
  // "page_size" come to stand beside the filters instead of in an object of their own.
  return {
      {"allOf", J::array({{{"oneOf", J::array({{{"type", "null"}}, {{"$ref", request::page::kSchemaRef}}})}},
                          {{"type", "object"}, {"properties", properties}}})},
      {"description", "Query parameters for listing knowledge documents"}};
}

}  // namespace server::routers::knowledge_documents::select
