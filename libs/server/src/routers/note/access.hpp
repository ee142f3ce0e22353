#pragma once
// Reads and access decisions the note handlers share; all blocking.
#include <cstdint>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "routes.hpp"
#include "seaorm_db/entities/note_mapping.hpp"
#include "seaorm_db/entities/notes.hpp"
#include "server/response.hpp"

namespace server::routers::note::access {

using Permission = seaorm_db::query::permission::Permission;

// A decimal id from the path or a body; 400 with the integer parser's text on failure.
tl::expected<std::int64_t, RespError> parse_id(const std::string& text);

tl::expected<std::optional<seaorm_db::entities::notes::Model>, RespError> find_note(
    const seaorm_db::DatabaseConnection& db, std::int64_t id);
tl::expected<std::optional<seaorm_db::entities::note_mapping::Model>, RespError> find_mapping(
    const seaorm_db::DatabaseConnection& db, std::int64_t id);

// 403 "Insufficient permissions" unless the caller's standing on the row reaches `needed`.
tl::expected<void, RespError> require_note(const seaorm_db::DatabaseConnection& db, const AuthenticatedUser& user,
                                           std::int64_t note_id, Permission needed);
tl::expected<void, RespError> require_mapping(const seaorm_db::DatabaseConnection& db, const AuthenticatedUser& user,
                                              std::int64_t mapping_id);
// 403 "Permission denied." unless the caller may write into the team.
tl::expected<void, RespError> require_team(const seaorm_db::DatabaseConnection& db, const AuthenticatedUser& user,
                                           std::int64_t team_id);

RespError database_error(const seaorm_db::DbErr& e);

}  // namespace server::routers::note::access
