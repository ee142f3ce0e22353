/*
 * Returns one note as JSON to a caller who may read it. The handler resolves the caller and the
 * path id, then runs the parse, the row read and the permission check as one job on the blocking
 * pool, and turns the result or its error into the response.
 */
#include "access.hpp"
#include "blocking/pool.hpp"
#include "routes.hpp"
#include "server/app.hpp"
#include "server/request/extractor.hpp"

namespace server::routers::note::get {
namespace {

using Notes = seaorm_db::entities::notes::Ops;

response::HandlerResult<nlohmann::ordered_json> read_blocking(const seaorm_db::DatabaseConnection& db,
                                                              const AuthenticatedUser& user, const std::string& text) {
  auto id = access::parse_id(text);
  if (!id) return tl::unexpected(id.error());
  auto note = access::find_note(db, *id);
  if (!note) return tl::unexpected(note.error());
  // A note that does not exist is a success with JSON null as its data, so clients must test the
  // data and not just the status.
  if (!*note) return response::success(nlohmann::ordered_json(nullptr), "Success query note");
  // ReadOnly is the lowest standing asked for, so this refuses only callers whose standing is
  // None, or passes on a failed lookup as a 500.
  if (auto allowed = access::require_note(db, user, *id, access::Permission::ReadOnly); !allowed) {
    return tl::unexpected(allowed.error());
  }
  return response::success(Notes::to_json(**note), "Success query note");
}

asio::awaitable<Response> get_note_by_id(RequestContext& ctx) {
  auto user = request::extractor::caller(ctx);
  if (!user) co_return std::move(user.error());
  const std::string* id = ctx.param("id");
  // A missing id is passed on as an empty string, so parse_id settles it along with other
  // malformed ids.
  auto work = [db = ctx.state->db, user = *user, id = id ? *id : std::string()] { return read_blocking(db, user, id); };
  auto result = co_await blocking::run(work);
  co_return response::into_response(result);
}

}  // namespace

Route route() {
  Operation op;
  op.path = "/info/{id}";
  op.methods = {http::verb::get};
  op.operation = {
      {"summary", "Retrieve note information by its ID"},
      {"description",
       "# Parameters\n* `id` - The ID of the note to retrieve\n\n# Returns\n* `Note` - The note information\n\n# "
       "Responses\n* `200` - Note retrieved successfully\n* `404` - Note not found\n* `400` - Invalid ID format"},
      {"operationId", "get_note_by_id"},
      {"parameters",
       OpenApiJson::array({{{"name", "id"}, {"in", "path"}, {"required", true}, {"schema", {{"type", "string"}}}}})},
      {"responses", {{"200", {{"description", "Note fetched successfully"}}}}},
  };
  return {op, get_note_by_id};
}

}  // namespace server::routers::note::get
