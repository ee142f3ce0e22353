#pragma once
// The sync of the synced folder that a listed knowledge base belongs to: whether a run
// holds the folder, how many files it found there, and how many of the folder's
// documents the caller may read are done or failed.
#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "seaorm_db/error.hpp"
#include "seaorm_db/pool.hpp"
#include "seaorm_db/query/permission.hpp"

namespace server::routers::knowledge_documents::select {

// {"running", "files_seen", "done", "failed"}; nothing for a base that is no folder's.
// Blocking.
tl::expected<std::optional<nlohmann::ordered_json>, seaorm_db::DbErr> sync_progress(
    const seaorm_db::DatabaseConnection& db, const seaorm_db::query::permission::ReadableDocuments& readable,
    std::int64_t knowledge_base_id);

}  // namespace server::routers::knowledge_documents::select
