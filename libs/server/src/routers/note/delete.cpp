/*
 * Deletes one note together with its points in the vector database. The handler resolves the
 * caller, then hands the whole job to the blocking pool, where parsing, lookup, ownership check
 * and both removals run in sequence under the note's lock. Each step returns early on failure, so
 * the row is deleted only after the steps before it have succeeded.
 */
#include "access.hpp"
#include "blocking/pool.hpp"
#include "routes.hpp"
#include "server/app.hpp"
#include "server/fault.hpp"
#include "server/request/extractor.hpp"
#include "tracing/tracing.hpp"

namespace server::routers::note::delete_ {
namespace {

constexpr const char* kTarget = "server::routers::note::delete";

using Notes = seaorm_db::entities::notes::Ops;

response::HandlerResult<bool> delete_blocking(const seaorm_db::DatabaseConnection& db, const AuthenticatedUser& user,
                                              const std::string& text) {
  auto id = access::parse_id(text);
  if (!id) return tl::unexpected(id.error());
  // Held until the function returns, so save_into_vector_db in this process cannot write new
  // points for the note between the point removal and the row delete. delete_note_points locks the
  // same note again on this thread, which works because the mutex is recursive.
  NoteLock held(*id);
  auto note = access::find_note(db, *id);
  if (!note) return tl::unexpected(note.error());
  if (!*note) {
    TRACE_FAILURE(kTarget, "note {} not found", *id);
    return tl::unexpected(RespError(http::status::not_found, std::to_string(*id) + " not found"));
  }
  const bool local = permission_caller(user).full_access;
  // Any one of three is enough: system admin, local mode, or being the note's creator.
  if (!user.system_admin && !local && (*note)->created_by_user_id != user.user_id) {
    return tl::unexpected(response::permission_denied());
  }
  // Points go first: a note whose points could not be removed keeps its row.
  auto mapping = access::find_mapping(db, (*note)->parent_id);
  if (!mapping) return tl::unexpected(mapping.error());
  // The team and knowledge ids come from the mapping, so without one the point removal is skipped
  // and the row is still deleted.
  if (*mapping) {
    NoteIndexTarget target{*id, (*mapping)->team_id, user.user_id, (*mapping)->knowledge_id};
    if (auto gone = delete_note_points(target); !gone) {
      return tl::unexpected(RespError(http::status::internal_server_error, gone.error()));
    }
  }
  seaorm_db::pg::Params p;
  auto removed = Notes::delete_where(db, "id = " + p.add(*id), p);
  if (!removed) return tl::unexpected(access::database_error(removed.error()));
  return response::success(true, "Delete note successfully");
}

asio::awaitable<Response> delete_note_by_id(RequestContext& ctx) {
  auto user = request::extractor::caller(ctx);
  if (!user) co_return std::move(user.error());
  const std::string* id = ctx.param("id");
  // The work owns copies of all it needs. A missing path parameter becomes an empty string, which
  // leaves the answer to parse_id instead of dereferencing null here.
  auto work = [db = ctx.state->db, user = *user, id = id ? *id : std::string()] {
    return delete_blocking(db, user, id);
  };
  auto result = co_await blocking::run(work);
  co_return response::into_response(result);
}

}  // namespace

Route route() {
  Operation op;
  op.path = "/delete/{id}";
  op.methods = {http::verb::delete_};
  op.operation = {
      {"summary", "Delete a note by its ID"},
      {"description",
       "# Parameters\n* `id` - The ID of the note to delete\n\n# Returns\n* `DeleteNoteResponse` - Indicates whether the "
       "deletion was successful\n\n# Responses\n* `200` - Note deleted successfully\n* `404` - Note not found\n* `400` - "
       "Invalid ID format"},
      {"operationId", "delete_note_by_id"},
      {"parameters",
       OpenApiJson::array({{{"name", "id"}, {"in", "path"}, {"required", true}, {"schema", {{"type", "string"}}}}})},
      {"responses", {{"200", {{"description", "Note deleted successfully"}}}}},
  };
  return {op, delete_note_by_id};
}

}  // namespace server::routers::note::delete_
