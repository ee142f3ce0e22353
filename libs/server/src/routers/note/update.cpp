#include <set>

#include <fmt/format.h>

#include "access.hpp"
#include "blocking/pool.hpp"
#include "routes.hpp"
#include "seaorm_db/time.hpp"
#include "server/app.hpp"
#include "server/fault.hpp"
#include "server/request/extractor.hpp"
#include "tracing/tracing.hpp"
#include "types.hpp"
#include "utils/debug_text.hpp"

namespace server::routers::note::update {
namespace {

constexpr const char* kTarget = "server::routers::note::update";

using Notes = seaorm_db::entities::notes::Ops;
using types::UpdateNoteRequest;

std::string some_text(const std::optional<std::string>& v) {
  return v ? "Some(" + utils::debug_text::quote(*v) + ")" : "None";
}

std::string request_line(const UpdateNoteRequest& body) {
  std::string tags = "None";
  if (body.tags) {
    tags = "Some([";
    for (std::size_t i = 0; i < body.tags->size(); ++i)
      tags += (i ? ", " : "") + utils::debug_text::quote((*body.tags)[i]);
    tags += "])";
  }
  return fmt::format("[update_note_by_id] Update request: title: {}, content length: {}, tags: {}, color: {}",
                     some_text(body.title), body.content ? fmt::format("Some({})", body.content->size()) : "None", tags,
                     some_text(body.color));
}

response::HandlerResult<nlohmann::ordered_json> update_blocking(const seaorm_db::DatabaseConnection& db,
                                                                const AuthenticatedUser& user, const std::string& text,
                                                                const UpdateNoteRequest& body) {
  auto id = access::parse_id(text);
  if (!id) return tl::unexpected(id.error());
  NoteLock held(*id);
  auto found = access::find_note(db, *id);
  if (!found) return tl::unexpected(found.error());
  if (!*found) return tl::unexpected(RespError(http::status::not_found, "Note not found"));
  const auto& before = **found;
  if (!user.system_admin && !permission_caller(user).full_access && before.created_by_user_id != user.user_id) {
    return tl::unexpected(RespError(http::status::forbidden, "Insufficient permissions"));
  }

  auto change = Notes::to_active(before);
  if (body.title) change.title = body.title;
  if (body.content) change.content = *body.content;
  if (body.metadata) change.metadata = seaorm_db::pg::Json(*body.metadata);
  if (body.tags) {
    std::set<std::string> distinct(body.tags->begin(), body.tags->end());
    if (distinct.size() != body.tags->size()) {
      std::string shown;
      for (const auto& t : distinct) shown += (shown.empty() ? "" : ", ") + utils::debug_text::quote(t);
      TRACE_FAILURE(kTarget, "duplicate tag, {{{}}}", shown);
      return tl::unexpected(RespError(http::status::bad_request, "duplicate tag"));
    }
    change.tags = body.tags;
  }
  if (body.color) change.color = *body.color;
  if (body.source_content) change.source_content = body.source_content;
  if (body.source_id) {
    auto source = access::parse_id(*body.source_id);
    change.source_id = source ? std::optional<std::int64_t>(*source) : std::nullopt;
  }
  change.updated_at = seaorm_db::now();
  if (auto written = Notes::update(db, change); !written)
    return tl::unexpected(access::database_error(written.error()));

  auto stored = access::find_note(db, *id);
  if (!stored) return tl::unexpected(stored.error());
  if (!*stored) return tl::unexpected(RespError(http::status::internal_server_error, "Not Found Note In Db"));
  const auto& note = **stored;
  auto mapping = access::find_mapping(db, note.parent_id);
  if (!mapping) return tl::unexpected(mapping.error());
  if (!*mapping) {
    TRACE_FAILURE(kTarget, "create note, parent {} not found", note.parent_id);
    return tl::unexpected(RespError(http::status::bad_request, "parent not found"));
  }
  TRACE_INFO(kTarget, "update note {} to vector database", note.id);
  NoteIndexTarget target{note.id, (*mapping)->team_id, user.user_id, (*mapping)->knowledge_id};
  if (auto indexed = save_into_vector_db(db, target, note.title, note.content); !indexed) {
    return tl::unexpected(RespError(http::status::internal_server_error, indexed.error()));
  }
  TRACE_INFO(kTarget, "[update_note_by_id] Successfully updated note in database with ID: {}", *id);
  nlohmann::ordered_json reply{{"update_success", true}, {"note", types::note_response(note)}};
  return response::success(std::move(reply), "Update note successfully");
}

asio::awaitable<Response> update_note_by_id(RequestContext& ctx) {
  auto user = request::extractor::caller(ctx);
  if (!user) co_return std::move(user.error());
  const std::string* found = ctx.param("id");
  std::string id = found ? *found : std::string();
  auto body = request::extractor::strict_body(ctx, &UpdateNoteRequest::read);
  if (!body) co_return std::move(body.error());
  TRACE_INFO(kTarget, "[update_note_by_id] Starting update for note ID: {}", id);
  TRACE_DEBUG(kTarget, "[update_note_by_id] Connected to database, updating note with ID: {}", id);
  TRACE_DEBUG(kTarget, "{}", request_line(*body));
  auto work = [db = ctx.state->db, user = *user, id, body = std::move(*body)] {
    return update_blocking(db, user, id, body);
  };
  auto result = co_await blocking::run(work);
  co_return response::into_response(result);
}

}  // namespace

Route route() {
  Operation op;
  op.path = "/update/{id}";
  op.methods = {http::verb::put};
  op.operation = {
      {"summary", "Update note information by its ID"},
      {"description",
       "# Parameters\n* `id` - The ID of the note to update\n* `request` - Request body for the note update\n\n# "
       "Returns\n* `UpdateNoteResponse` - Indicates whether the update was successful and provides the updated note "
       "information\n\n# Responses\n* `200` - Note updated successfully\n* `404` - Note not found\n* `400` - Invalid "
       "request parameters"},
      {"operationId", "update_note_by_id"},
      {"parameters",
       OpenApiJson::array({{{"name", "id"}, {"in", "path"}, {"required", true}, {"schema", {{"type", "string"}}}}})},
      {"requestBody", {{"content", json_content("UpdateNoteRequest")}, {"required", true}}},
      {"responses", {{"200", {{"description", ""}, {"content", json_content("UpdateNoteResponse")}}}}},
  };
  op.schemas = {{"UpdateNoteRequest", UpdateNoteRequest::schema()},
                {"UpdateNoteResponse", types::update_note_response_schema()},
                {"NoteResponse", types::note_response_schema()}};
  return {op, update_note_by_id};
}

}  // namespace server::routers::note::update
