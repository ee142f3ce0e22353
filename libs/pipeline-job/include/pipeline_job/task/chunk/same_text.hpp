#pragma once
// A queued text whose text turns out to be another document's of the same knowledge base
// (the same page added twice, or by several callers at once): the database refuses it,
// and the failure names the document that holds the text.
#include <cstdint>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "seaorm_db/error.hpp"

namespace pipeline_job::task::chunk::text {

// The other document of `document_id`'s knowledge base whose digest is `digest`, if any.
// Blocking.
tl::expected<std::optional<std::int64_t>, seaorm_db::DbErr> earlier_document(std::int64_t document_id,
                                                                            const std::string& digest);

}  // namespace pipeline_job::task::chunk::text
