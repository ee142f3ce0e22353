#pragma once
// Whether a stored document of the content being added is processed again from this
// upload, under its id, rather than answered as it stands.
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "pipeline_job/task/orphan_documents.hpp"
#include "seaorm_db/query/knowledge/documents.hpp"
#include "single.hpp"

namespace server::routers::knowledge_documents::upload::single {

struct ProcessAgain {
  pipeline_job::task::orphan_documents::Verdict verdict;
  std::string reason;  // why it is processed again, for the log
};

// `found` is processed again when it failed, was left pending or processing with no job
// (an upload refused once its row was written), or completed and the vector store lost
// its points; of callers meeting it at once, one takes it. Blocking.
tl::expected<ProcessAgain, std::string> process_again(
    const UploadContext& ctx, const seaorm_db::query::knowledge::documents::DocumentModel& found,
    const std::string& hash);

}  // namespace server::routers::knowledge_documents::upload::single
