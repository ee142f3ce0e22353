/*
 * Compares the database with Qdrant for one document: true only if it is completed, has chunk ids,
 * and its points count is zero or the collection is not found.
 */
#include "missing_points.hpp"

#include "conf/config.hpp"
#include "seaorm_db/query/knowledge/chunk.hpp"
#include "vector_db/qdrant.hpp"

namespace server::routers::knowledge_documents::upload::single {

bool points_gone(const seaorm_db::DatabaseConnection& db,
                 const seaorm_db::query::knowledge::documents::DocumentModel& document) {
  if (document.status != seaorm_db::entities::DocumentStatus::Completed) return false;
  auto chunks = seaorm_db::query::knowledge::chunk::DocumentChunkQuery::all_document_chunk_ids(db, document.id);
  // With no chunks a count of zero is expected and shows no loss; a failed chunk query gets the
  // same answer.
  if (!chunks || chunks->empty()) return false;
  auto client = vector_db::qdrant_instance();
  if (!client) return false;
  const auto filter = vector_db::document_points_filter(document.id, document.knowledge_base_id);
  auto counted = (*client)->count(conf::config()->qdrant_chunk_collection_name, &filter);
  if (!counted) return counted.error().code == grpc::StatusCode::NOT_FOUND;  // no collection at all
  return *counted == 0;
}

}  // namespace server::routers::knowledge_documents::upload::single
