#include "seaorm_db/query/knowledge/page.hpp"

namespace seaorm_db::query::knowledge::page {

Result<void> DocPageQuery::delete_page_by_doc_id(Session& tx, std::int64_t document_id) {
  pg::Params p;
  return logged_then_wrapped(
      discard(tx.query("DELETE FROM knowledge_document_pages WHERE document_id = " + p.add(document_id), p)));
}

}  // namespace seaorm_db::query::knowledge::page
