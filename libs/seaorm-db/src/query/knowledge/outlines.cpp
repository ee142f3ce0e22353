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
  if (!r) return wrapped_then_logged(tl::expected<void, DbErr>(tl::unexpected(r.error())));
  return {};
}

}  // namespace seaorm_db::query::knowledge::outlines
