#pragma once
// What an earlier run of a document's parse left behind. A parse runs again after its work
// was done when the end of its run was not recorded (the database went away meanwhile) or
// a start gave a document left "processing" its parse again; by then its tree is stored
// and its working file settled (removed, or its path turned into the path it is served
// under), and parsing again would fail the document for a file that is gone. Blocking.
#include <cstdint>
#include <optional>

#include "seaorm_db/entities/sea_orm_active_enums.hpp"
#include "seaorm_db/query/common.hpp"

namespace pipeline_job::task::parse_document {

// The document's status when an earlier run of its parse did the parse's work; nothing
// when its file is still to be parsed.
seaorm_db::query::Result<std::optional<seaorm_db::entities::DocumentStatus>> parsed_before(std::int64_t document_id);

}  // namespace pipeline_job::task::parse_document
