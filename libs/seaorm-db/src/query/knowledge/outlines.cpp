/*
 * Stores a document's outlines as JSON along with the user who created them, and reads them back
 * by that same pair of document and user. Both ways go through the entity's own operations; only
 * the filter is written here.
 */
#include "seaorm_db/query/knowledge/outlines.hpp"

#include "seaorm_db/entities/knowledge_document_outlines.hpp"

namespace seaorm_db::query::knowledge::outlines {

Result<void> DocOutlineQuery::insert(const DatabaseConnection& db, std::int64_t created_by_user_id,
                                     std::int64_t document_id, pg::Json outlines) {
  entities::knowledge_document_outlines::ActiveModel a;
  a.document_id = document_id;
  a.outlines = std::move(outlines);
  a.created_by_user_id = created_by_user_id;
  auto r = entities::knowledge_document_outlines::Ops::insert(db, a);
  // Only the error is carried over into the void result; on success the caller learns no more than
  // that the insert worked.
  if (!r) return wrapped_then_logged(tl::expected<void, DbErr>(tl::unexpected(r.error())));
  return {};
}

Result<std::vector<pg::Json>> DocOutlineQuery::select_by_document_and_user(const DatabaseConnection& db,
                                                                           std::int64_t document_id,
                                                                           std::int64_t user_id) {
  pg::Params p;
  const std::string condition = "document_id = " + p.add(document_id) + " AND created_by_user_id = " + p.add(user_id);
  auto rows = entities::knowledge_document_outlines::Ops::select(db, condition, p);
  if (!rows) return log_err(Result<std::vector<pg::Json>>(tl::unexpected(DataBaseErr(rows.error()))));
  std::vector<pg::Json> out;
  // No matching row leaves the list empty, which is not an error. The rows are local, so their
  // JSON can be moved out.
  for (auto& row : *rows) out.push_back(std::move(row.outlines));
  return out;
}

}  // namespace seaorm_db::query::knowledge::outlines
