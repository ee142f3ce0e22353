#pragma once
// Everything a chat turn settles inside its request before it may run: the checks of
// the body, the session (found or made), the caller's right to write to it, the first
// message's title, and the turn's parameters with every id list cut to what the caller
// may read. Blocking (database).
#include <cstdint>

#include <tl/expected.hpp>

#include "agent_params.hpp"
#include "arvelle/context/params.hpp"
#include "seaorm_db/pool.hpp"
#include "server/middlewares/auth.hpp"
#include "server/response.hpp"

namespace server::routers::chat::completions {

inline constexpr const char* kTarget = "server::routers::chat::completions";

struct PreparedTurn {
  arvelle::AgentCtxParams params;     // what the context keeps as its metadata
  arvelle::ArvelleMsg agent_message;  // what the top-level agent is given
};

tl::expected<PreparedTurn, RespError> prepare_turn(const seaorm_db::DatabaseConnection& db,
                                                   const AuthenticatedUser& caller, AgentParams body);

// The lists of `params` (and the documents of a long-document message) reduced to the
// ids the caller may read: teams to the caller's active teams, users to the caller and
// co-members, knowledge bases and documents to readable ones. Nothing is cut for an
// administrator or in Local mode.
tl::expected<void, RespError> keep_readable(const seaorm_db::DatabaseConnection& db, const AuthenticatedUser& caller,
                                            arvelle::AgentCtxParams& params, arvelle::ArvelleMsg& message);

}  // namespace server::routers::chat::completions
