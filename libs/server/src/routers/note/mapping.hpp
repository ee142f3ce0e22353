#pragma once
// The one operation that makes a note mapping with the knowledge base behind it.
#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "seaorm_db/entities/note_mapping.hpp"
#include "seaorm_db/pool.hpp"
#include "server/middlewares/auth.hpp"
#include "server/response.hpp"
#include "types.hpp"

namespace server::routers::note::mapping {

// Creates the knowledge base "note_<team>_<user>_<uuid>" (purpose note) on the caller's
// behalf, which needs membership of the team, then the mapping row, read back as stored.
boost::asio::awaitable<tl::expected<seaorm_db::entities::note_mapping::Model, RespError>> create_new_mapping(
    types::CreateNoteMappingRequest request, AuthenticatedUser user, const seaorm_db::DatabaseConnection& db);

}  // namespace server::routers::note::mapping
