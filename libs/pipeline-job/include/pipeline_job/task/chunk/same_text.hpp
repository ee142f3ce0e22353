#pragma once
// A queued text whose text turns out to be another document's of the same knowledge base
// (the same page added twice, or by several callers at once): it becomes that document.
#include <cstdint>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "pipeline_job/task/chunk_text_err.hpp"
#include "seaorm_db/error.hpp"

namespace pipeline_job::task::chunk::text {

// In one statement: the other document of `document_id`'s knowledge base whose digest is
// `digest` takes the purposes of `document_id`, which is removed. None when no other
// document holds the digest. Blocking.
tl::expected<std::optional<EarlierDocument>, seaorm_db::DbErr> fold_into_earlier(std::int64_t document_id,
                                                                                const std::string& digest);

}  // namespace pipeline_job::task::chunk::text
