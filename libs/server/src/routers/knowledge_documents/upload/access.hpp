#pragma once
// Who may add documents to a knowledge base: every upload road asks this before it writes.
#include <cstdint>
#include <string>

#include <tl/expected.hpp>

#include "seaorm_db/pool.hpp"
#include "server/middlewares/auth.hpp"

namespace server::routers::knowledge_documents::upload {

// The caller adds to a knowledge base of the request's team only, as an active member of
// that team (system administrators and the local desktop skip the membership test).
// Blocking; the error is the database's text.
tl::expected<bool, std::string> may_add(const seaorm_db::DatabaseConnection& db, const AuthenticatedUser& user,
                                        std::int64_t knowledge_base_id, std::int64_t team_id);

}  // namespace server::routers::knowledge_documents::upload
