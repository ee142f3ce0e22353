/*
 * Creates a knowledge base for notes and then the note_mapping row that points to it. The
 * knowledge base has to come first because the row stores its id. Creating it is awaited directly,
 * while the row's insert and read-back are blocking calls handed to blocking::run. A failure at
 * one step ends the coroutine with that step's RespError, so later steps do not run.
 */
#include "mapping.hpp"

#include <fmt/format.h>

#include "access.hpp"
#include "blocking/pool.hpp"
#include "server/fault.hpp"
#include "server/routers/knowledge_base/new.hpp"
#include "tracing/tracing.hpp"
#include "vector_db/chunk_point.hpp"

namespace server::routers::note::mapping {
namespace {

constexpr const char* kTarget = "server::routers::note::mapping";

using Mappings = seaorm_db::entities::note_mapping::Ops;
using MappingRow = seaorm_db::entities::note_mapping::Model;

tl::expected<MappingRow, RespError> insert_blocking(const seaorm_db::DatabaseConnection& db,
                                                    const seaorm_db::entities::note_mapping::ActiveModel& row) {
  auto stored = Mappings::insert(db, row);
  if (!stored) {
    TRACE_FAILURE(kTarget, "error: {}", stored.error().display());
    return tl::unexpected(access::database_error(stored.error()));
  }
  TRACE_INFO(kTarget, "save note mapping successfully");
  // The result has two layers: the outer one carries a lookup error, the inner one tells whether a
  // row was found. Both are tested before the double dereference that moves the row out.
  auto read = access::find_mapping(db, stored->id);
  if (!read) return tl::unexpected(read.error());
  if (!*read)
    return tl::unexpected(RespError(http::status::internal_server_error, "Failed to find created note mapping"));
  return std::move(**read);
}

}  // namespace

boost::asio::awaitable<tl::expected<MappingRow, RespError>> create_new_mapping(
    types::CreateNoteMappingRequest request, AuthenticatedUser user, const seaorm_db::DatabaseConnection& db) {
  TRACE_INFO(kTarget, "create new note mapping req: {}", request.to_json().dump());
  // The team id arrives as text. Parsing it before anything else means a malformed id ends the
  // request with nothing created.
  auto team_id = access::parse_id(request.team_id);
  if (!team_id) co_return tl::unexpected(team_id.error());
  TRACE_DEBUG(kTarget, "Creating knowledge base request payload for team_id: {}", *team_id);
  knowledge_bases::new_::CreateKnowledgeBaseRequest kb;
  kb.team_id = std::to_string(*team_id);
  // The uuid keeps names apart when one user makes several mappings in a team: team 7 and user 3
  // give "note_7_3_" followed by the uuid.
  kb.name = fmt::format("note_{}_{}_{}", *team_id, user.user_id, vector_db::new_point_uuid());
  kb.description = std::string("Knowledge base for note");
  kb.purpose = knowledge_bases::new_::DocumentPurpose::Note;
  kb.return_error = false;
  kb.is_folder = false;
  kb.source_path = std::nullopt;
  TRACE_DEBUG(kTarget, "create knowledge base for {}", kb.name);
  // kb is moved into the call below, so the name is copied for the later trace.
  const std::string name = kb.name;
  auto creating = knowledge_bases::new_::create_knowledge_base_internal(std::move(kb), user, db);
  auto created = co_await std::move(creating);
  if (!created) co_return tl::unexpected(created.error());
  TRACE_DEBUG(kTarget, "create knowledge base for {}, base_id {}", name, created->id);
  auto knowledge_id = access::parse_id(created->id);
  // This id comes from the creation step and not from the client, so a parse failure is answered
  // as an internal server error, keeping just the message of the parse error.
  if (!knowledge_id) co_return tl::unexpected(RespError(http::status::internal_server_error, knowledge_id.error().message()));

  seaorm_db::entities::note_mapping::ActiveModel row;
  row.note_type = request.note_type;
  row.source_id = request.source_id;
  row.knowledge_id = *knowledge_id;
  row.team_id = *team_id;
  // insert_blocking takes references; the copies held by the closure are what they refer to while
  // it runs.
  auto work = [db, row] { return insert_blocking(db, row); };
  auto stored = co_await blocking::run(work);
  co_return stored;
}

}  // namespace server::routers::note::mapping
