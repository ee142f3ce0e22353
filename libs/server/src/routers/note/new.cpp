/*
 * Creates a note in a mapping: first the database row, then the note's entry in the vector index.
 * The handler reads the caller and body, and create_blocking does the rest on the blocking side.
 * Its checks run in a fixed order, from the form of the ids through team membership and duplicate
 * tags to the parent mapping, and nothing is written until they have passed. The row must be
 * stored before indexing, since the index target needs the new note's id.
 */
#include "access.hpp"
#include "blocking/pool.hpp"
#include "routes.hpp"
#include "server/app.hpp"
#include "server/fault.hpp"
#include "server/request/extractor.hpp"
#include "tracing/tracing.hpp"
#include "types.hpp"
#include "utils/debug_text.hpp"

#include <set>

namespace server::routers::note::new_ {
namespace {

constexpr const char* kTarget = "server::routers::note::new";

using Notes = seaorm_db::entities::notes::Ops;
using types::CreateNoteRequest;

response::HandlerResult<nlohmann::ordered_json> create_blocking(const seaorm_db::DatabaseConnection& db,
                                                                const AuthenticatedUser& user,
                                                                const CreateNoteRequest& body) {
  // The ids are dereferenced below without a test, so this check has to come first and must refuse
  // whatever parse_id would refuse. The detailed reason goes to the log, while the client sees a
  // general message.
  if (auto checked = types::verify_note_request(body); !checked) {
    TRACE_FAILURE(kTarget, "create new note with bad request. {}", checked.error());
    return tl::unexpected(RespError(http::status::bad_request, "Bad request."));
  }
  const std::int64_t team_id = *access::parse_id(body.team_id);
  const std::int64_t parent_id = *access::parse_id(body.parent_id);
  // Only a member writes into a team, and an outsider learns nothing of its mappings.
  if (auto allowed = access::require_team(db, user, team_id); !allowed) return tl::unexpected(allowed.error());
  const std::set<std::string> distinct(body.tags.begin(), body.tags.end());
  // The set drops repeats, so a smaller size reveals a duplicate: tags a, b, a give 2 against 3
  // and are rejected. The comparison is exact, so tags differing in case count as distinct.
  if (distinct.size() < body.tags.size()) {
    std::string listed;
    for (const auto& tag : distinct) listed += (listed.empty() ? "" : ", ") + ::utils::debug_text::quote(tag);
    // The outer doubled braces print as literal braces around the list, which holds the distinct
    // tags in set order and does not mark which one was repeated.
    TRACE_FAILURE(kTarget, "duplicate tag, {{{}}}", listed);
    return tl::unexpected(RespError(http::status::bad_request, "duplicate tag"));
  }
  auto mapping = access::find_mapping(db, parent_id);
  if (!mapping) return tl::unexpected(mapping.error());
  if (!*mapping) {
    TRACE_FAILURE(kTarget, "create note, parent {} not found", parent_id);
    return tl::unexpected(RespError(http::status::bad_request, "parent not found"));
  }
  // A note goes into its own team's mapping only.
  if ((*mapping)->team_id != team_id) return tl::unexpected(response::permission_denied());

  seaorm_db::entities::notes::ActiveModel row;
  row.team_id = team_id;
  row.title = body.title;
  // The row stores an empty text when content is absent, but the indexing call below receives the
  // original optional, for which absent and empty differ.
  row.content = body.content.value_or("");
  // Metadata that is missing or null in the request is stored as an empty object.
  row.metadata = seaorm_db::pg::Json(body.metadata.value_or(nlohmann::json::object()));
  row.tags = std::optional<std::vector<std::string>>(body.tags);
  // The author is taken from the authenticated caller; the request has no field for it.
  row.created_by_user_id = user.user_id;
  // The dereference inside relies on verify_note_request, which has tested source_id whenever it
  // is present.
  row.source_id = body.source_id ? std::optional<std::int64_t>(*access::parse_id(*body.source_id)) : std::nullopt;
  row.source_content = body.source_content;
  row.color = body.color;
  row.parent_id = parent_id;
  TRACE_INFO(kTarget, "save note into data base");
  auto stored = Notes::insert(db, row);
  if (!stored) return tl::unexpected(access::database_error(stored.error()));

  TRACE_INFO(kTarget, "save note into vector base");
  // The knowledge base comes from the parent mapping, so notes of one mapping are indexed
  // together. The team id was shown above to equal the mapping's.
  NoteIndexTarget target{stored->id, team_id, user.user_id, (*mapping)->knowledge_id};
  if (auto indexed = save_into_vector_db(db, target, body.title, body.content); !indexed) {
    TRACE_FAILURE(kTarget, "save note {} into vector database failed: {}", stored->id, indexed.error());
    return tl::unexpected(RespError(http::status::internal_server_error, indexed.error()));
  }
  return response::success(Notes::to_json(*stored), "Created note successfully.");
}

asio::awaitable<Response> create_note(RequestContext& ctx) {
  auto user = request::extractor::caller(ctx);
  if (!user) co_return std::move(user.error());
  auto body = request::extractor::strict_body(ctx, &CreateNoteRequest::read);
  if (!body) co_return std::move(body.error());
  TRACE_INFO(kTarget, "create new note req: {}", body->to_json().dump());
  // The body is moved into the closure, so the trace of the request must stay above this line.
  auto work = [db = ctx.state->db, user = *user, body = std::move(*body)] { return create_blocking(db, user, body); };
  auto result = co_await blocking::run(work);
  co_return response::into_response(result);
}

}  // namespace

Route route() {
  Operation op;
  op.path = "/new";
  op.methods = {http::verb::post};
  op.operation = {
      {"summary", "Create a new note"},
      {"description",
       "# Parameters\n* `request` - Request body for the new note\n\n# Returns\n* `i64` - ID of the new note\n\n# "
       "Responses\n* `200` - Note created successfully\n* `400` - Invalid request parameters"},
      {"operationId", "create_note"},
      {"requestBody", {{"content", json_content("CreateNoteRequest")}, {"required", true}}},
      {"responses", {{"200", {{"description", "Note created successfully"}}}}},
  };
  op.schemas = {{"CreateNoteRequest", CreateNoteRequest::schema()}};
  return {op, create_note};
}

}  // namespace server::routers::note::new_
