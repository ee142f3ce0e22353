#pragma once
// The notes of a mapping as the reader sees them: runs of one page in id order, each
// run by creation time, runs ordered by page with pageless runs last.
#include <vector>

#include "seaorm_db/entities/notes.hpp"

namespace server::routers::note {

// `rows` in ascending id order.
std::vector<std::vector<seaorm_db::entities::notes::Model>> page_groups(
    std::vector<seaorm_db::entities::notes::Model> rows);

}  // namespace server::routers::note
