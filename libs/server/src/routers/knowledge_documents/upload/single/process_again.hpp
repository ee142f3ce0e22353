#pragma once
// Whether a stored document of the content being added is processed again from this
// upload, under its id, rather than answered as it stands.
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "seaorm_db/query/knowledge/documents.hpp"
#include "single.hpp"

namespace server::routers::knowledge_documents::upload::single {

// Why `found` is processed again, for the log: it failed; it was left pending or
// processing with no job (an upload refused once its row was written); or it completed
// and the vector store lost its points. None when it stands. Blocking.
tl::expected<std::optional<std::string>, std::string> reason_to_process_again(
    const UploadContext& ctx, const seaorm_db::query::knowledge::documents::DocumentModel& found,
    const std::string& hash);

}  // namespace server::routers::knowledge_documents::upload::single
