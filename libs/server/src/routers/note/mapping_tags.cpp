/*
 * Collects the distinct tags used by the notes of one mapping. The handler resolves the caller and
 * the path id, then runs tags_blocking through blocking::run. That function parses the id, finds
 * the mapping, checks access and lets the database expand the tag arrays, after which a set puts
 * the tags in order.
 */
#include <set>

#include "access.hpp"
#include "blocking/pool.hpp"
#include "routes.hpp"
#include "server/app.hpp"
#include "server/request/extractor.hpp"
#include "tracing/tracing.hpp"

namespace server::routers::note::mapping_tags {
namespace {

constexpr const char* kTarget = "server::routers::note::mapping";

using Notes = seaorm_db::entities::notes::Ops;

response::HandlerResult<std::vector<std::string>> tags_blocking(const seaorm_db::DatabaseConnection& db,
                                                                const AuthenticatedUser& user,
                                                                const std::string& text) {
  auto id = access::parse_id(text);
  if (!id) return tl::unexpected(id.error());
  auto mapping = access::find_mapping(db, *id);
  if (!mapping) return tl::unexpected(mapping.error());
  // Absence is told apart from a failed lookup: the outer result was tested above, and an empty
  // inner value becomes a 404. A mapping that exists but has no notes passes on and yields an
  // empty list.
  if (!*mapping) {
    return tl::unexpected(RespError(http::status::not_found, "note collection " + std::to_string(*id) + " not found"));
  }
  if (auto allowed = access::require_mapping(db, user, *id); !allowed) return tl::unexpected(allowed.error());
  TRACE_INFO(kTarget, "select all tags for {}", *id);
  seaorm_db::pg::Params p;
  // This is the sole bound value, so it is the $1 of the query below.
  p.bind(*id);
  // unnest turns each tag array into one row per element and DISTINCT merges repeats across notes.
  // Notes tagged {b,a} and {b} give two rows, a and b. A note with a null or empty array adds no
  // row.
  auto rows = db.query("SELECT DISTINCT unnest(tags) AS tag FROM notes WHERE parent_id = $1", p);
  if (!rows) return tl::unexpected(access::database_error(rows.error()));
  // DISTINCT promises no order, so the set is what makes the reply sorted and repeatable.
  std::set<std::string> tags;
  for (int i = 0; i < rows->rows(); ++i) {
    auto tag = rows->row(i).get<std::string>("tag");
    // One tag that cannot be read fails the whole request, so the reply is never a partial list.
    if (!tag) return tl::unexpected(RespError(http::status::internal_server_error, tag.error().display()));
    tags.insert(std::move(*tag));
  }
  TRACE_INFO(kTarget, "found {} tags in note collection {}", tags.size(), *id);
  return response::success(std::vector<std::string>(tags.begin(), tags.end()), "Retrieved note tags successfully");
}

asio::awaitable<Response> get_note_tags(RequestContext& ctx) {
  auto user = request::extractor::caller(ctx);
  if (!user) co_return std::move(user.error());
  const std::string* found = ctx.param("mapping_id");
  std::string id = found ? *found : std::string();
  TRACE_INFO(kTarget, "Retrieving note tags for mapping {}", id);
  // The user and id are copied into the closure, and tags_blocking takes its references from those
  // copies.
  auto work = [db = ctx.state->db, user = *user, id] { return tags_blocking(db, user, id); };
  auto result = co_await blocking::run(work);
  co_return response::into_response(result);
}

}  // namespace

Route route() {
  Operation op;
  op.path = "/mapping/{mapping_id}/tags";
  op.methods = {http::verb::post};
  op.operation = {
      {"summary", "Retrieve all tags for notes under a specific mapping"},
      {"description",
       "# Parameters\n* `mapping_id` - The ID of the note mapping\n\n# Returns\n* `HashSet<String>` - Set of tags\n\n# "
       "Responses\n* `200` - Tags retrieved successfully\n* `404` - Mapping not found\n* `400` - Invalid ID format"},
      {"operationId", "get_note_tags"},
      {"parameters",
       OpenApiJson::array(
           {{{"name", "mapping_id"}, {"in", "path"}, {"required", true}, {"schema", {{"type", "string"}}}}})},
      {"responses", {{"200", {{"description", "Notes retrieved successfully"}}}}},
  };
  // This operation declares no request body, matching the handler, which reads just the caller and
  // the path parameter.
  return {op, get_note_tags};
}

}  // namespace server::routers::note::mapping_tags
