#pragma once
// The session routes of the chat group, one module each, and the access check they share.
#include <cstdint>
#include <string>

#include <tl/expected.hpp>

#include "seaorm_db/pool.hpp"
#include "server/constant.hpp"
#include "server/http.hpp"
#include "server/middlewares/auth.hpp"
#include "server/openapi.hpp"
#include "server/response.hpp"

namespace server::routers::chat {

namespace sessions_new {
Route route();
}  // namespace sessions_new
namespace sessions_update {
Route route();
}  // namespace sessions_update
namespace sessions_delete {
Route route();
}  // namespace sessions_delete
namespace completions {
Route break_route();
}  // namespace completions
namespace info {
Route route();
}  // namespace info
namespace list {
Route route();
}  // namespace list
namespace history {
Route route();
}  // namespace history
namespace llm_history {
Route route();
}  // namespace llm_history
namespace doc_session {
Route route();
}  // namespace doc_session

// What the caller may do with one session. An administrator or Local mode: ReadWrite
// without reading anything. Else the identifier must parse (500 with the parser's text),
// the session must exist (NotFound), its creator may do everything, and anyone else gets
// what their own active roles in the session's team allow: a manager or administrator
// role ReadWrite, a collaborator ReadOnly, none None. 500 when the role look-up fails.
tl::expected<Permission, RespError> auth_check(const seaorm_db::DatabaseConnection& db, const AuthenticatedUser& user,
                                               const std::string& session_id);

// Whether the caller is an active member of the team (with any role).
tl::expected<bool, RespError> is_team_member(const seaorm_db::DatabaseConnection& db, std::int64_t user_id,
                                             std::int64_t team_id);

}  // namespace server::routers::chat
