#pragma once
// Whether a stored document must be indexed again when its content is added again: it
// completed with chunks, but the vector store no longer holds its points (the vector
// data was removed, or the collection made anew for another vector size).
#include "seaorm_db/pool.hpp"
#include "seaorm_db/query/knowledge/documents.hpp"

namespace server::routers::knowledge_documents::upload::single {

// Blocking. A vector store that cannot be asked counts as holding the points, so the
// document is answered as it stands.
bool points_gone(const seaorm_db::DatabaseConnection& db,
                 const seaorm_db::query::knowledge::documents::DocumentModel& document);

}  // namespace server::routers::knowledge_documents::upload::single
