/*
 * Lists the notes of one mapping, optionally filtered, as groups that follow the pages they belong
 * to. The handler gathers the caller, the path id and the filter, then runs list_blocking through
 * blocking::run. That function checks the mapping and the caller's access, probes for notes,
 * builds the filtered query and hands the rows to page_groups. The reply combines the groups with
 * fields of the mapping row.
 */
#include "access.hpp"
#include "blocking/pool.hpp"
#include "page_groups.hpp"
#include "routes.hpp"
#include "server/app.hpp"
#include "server/fault.hpp"
#include "server/request/extractor.hpp"
#include "tracing/tracing.hpp"
#include "types.hpp"

namespace server::routers::note::mapping_notes {
namespace {

constexpr const char* kTarget = "server::routers::note::mapping";

using Notes = seaorm_db::entities::notes::Ops;
using types::NoteFilter;

response::HandlerResult<nlohmann::ordered_json> list_blocking(const seaorm_db::DatabaseConnection& db,
                                                              const AuthenticatedUser& user, const std::string& text,
                                                              const NoteFilter& filter) {
  auto id = access::parse_id(text);
  if (!id) return tl::unexpected(id.error());
  auto mapping = access::find_mapping(db, *id);
  if (!mapping) return tl::unexpected(mapping.error());
  if (!*mapping) return tl::unexpected(RespError(http::status::internal_server_error, "Note mapping not found"));
  // Access is decided before the notes table is touched, so a refused caller gets neither notes
  // nor the result of the probe below.
  if (auto allowed = access::require_mapping(db, user, *id); !allowed) return tl::unexpected(allowed.error());
  // The probe has its own parameter list, because values bound for it must not shift the
  // placeholders of the main query.
  seaorm_db::pg::Params any;
  // This looks for one note without applying the filter. It separates a mapping that has no notes,
  // answered with 404, from a filter that matches none, answered with 200 and an empty list.
  auto first = Notes::select(db, "parent_id = " + any.add(*id), any, "ORDER BY id LIMIT 1");
  if (!first) return tl::unexpected(access::database_error(first.error()));
  if (first->empty()) {
    TRACE_FAILURE(kTarget, "note collection {} not found", *id);
    return tl::unexpected(RespError(http::status::not_found, "note collection " + std::to_string(*id) + " not found"));
  }
  // Every filter value is a bound parameter; a LIKE pattern keeps its wildcards.
  seaorm_db::pg::Params p;
  // Each add binds a value and returns the placeholder text for it, so values are numbered in the
  // order the conditions are appended.
  std::string where = "parent_id = " + p.add(*id);
  // An empty list means no restriction. Without the test, = ANY over an empty array would match no
  // row at all.
  if (!filter.color.empty()) where += " AND color = ANY(" + p.add(filter.color) + ")";
  // The && operator is array overlap, so a note passes when it shares at least one tag with the
  // filter: tags {a,b} pass a filter of {b,c}. The separate conditions are joined by AND. A note
  // whose tags are null does not pass.
  if (!filter.tags.empty()) where += " AND CAST(tags AS TEXT[]) && " + p.add(filter.tags);
  if (filter.substring) where += " AND content LIKE " + p.add(*filter.substring);
  TRACE_DEBUG(kTarget, "note filter {}", where);
  // The ascending id order is a precondition of page_groups, which forms its runs from
  // neighbouring rows.
  auto rows = Notes::select(db, where, p, "ORDER BY id ASC");
  if (!rows) return tl::unexpected(access::database_error(rows.error()));
  nlohmann::ordered_json groups = nlohmann::ordered_json::array();
  // The reply's notes field is an array of arrays, one inner array for each run of a page.
  for (const auto& group : page_groups(std::move(*rows))) {
    nlohmann::ordered_json notes = nlohmann::ordered_json::array();
    for (const auto& row : group) notes.push_back(types::note_response(row));
    groups.push_back(std::move(notes));
  }
  const auto& m = **mapping;
  nlohmann::ordered_json reply{{"id", m.id},
                               {"notes", std::move(groups)},
                               {"note_type", seaorm_db::entities::to_json_text(m.note_type)},
                               {"source_id", m.source_id ? nlohmann::ordered_json(*m.source_id) : nullptr},
                               {"knowledge_id", m.knowledge_id}};
  return response::success(std::move(reply), "Retrieved notes successfully");
}

asio::awaitable<Response> get_notes_by_mapping(RequestContext& ctx) {
  auto user = request::extractor::caller(ctx);
  if (!user) co_return std::move(user.error());
  const std::string* found = ctx.param("mapping_id");
  // A missing path parameter becomes an empty text and is left to parse_id in list_blocking.
  std::string id = found ? *found : std::string();
  auto body = request::extractor::plain_strict_body(ctx, &NoteFilter::read);
  if (!body) co_return std::move(body.error());
  TRACE_INFO(kTarget, "get notes {}, by filtter {}", id, body->debug_text());
  // The closure owns copies of what it needs. The body is moved into it, which is why the trace
  // that prints the filter stands before this line.
  auto work = [db = ctx.state->db, user = *user, id, body = std::move(*body)] {
    return list_blocking(db, user, id, body);
  };
  auto result = co_await blocking::run(work);
  co_return response::into_response(result);
}

}  // namespace

Route route() {
  Operation op;
  op.path = "/mapping/{mapping_id}/notes";
  op.methods = {http::verb::post};
  op.operation = {
      {"summary", "Retrieve all notes under a specific mapping"},
      {"description",
       "# Parameters\n* `mapping_id` - The ID of the note mapping\n* `filter` - Filters for notes, including tags, "
       "colors, and substring matching\n\n# Returns\n* `ListNoteResponse` - List of notes under the mapping\n\n# "
       "Responses\n* `200` - Notes retrieved successfully\n* `404` - Mapping not found\n* `400` - Invalid ID format"},
      {"operationId", "get_notes_by_mapping"},
      {"parameters",
       OpenApiJson::array(
           {{{"name", "mapping_id"}, {"in", "path"}, {"required", true}, {"schema", {{"type", "string"}}}}})},
      {"requestBody", {{"content", json_content("NoteFilter")}, {"required", true}}},
      {"responses", {{"200", {{"description", "Notes retrieved successfully"}}}}},
  };
  op.schemas = {{"NoteFilter", NoteFilter::schema()}};
  return {op, get_notes_by_mapping};
}

}  // namespace server::routers::note::mapping_notes
