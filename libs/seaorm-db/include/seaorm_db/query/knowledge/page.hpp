#pragma once
#include <utility>
#include <vector>

#include "seaorm_db/query/common.hpp"

namespace seaorm_db::query::knowledge::page {

struct DocPageQuery {
  // Runs on the caller's session (its transaction); never commits or rolls back.
  static Result<void> delete_page_by_doc_id(Session& tx, std::int64_t document_id);
  // All page rows of a document in one statement: (page number, content JSON text)
  // each, with empty metadata.
  // The pages' texts are taken, not copied: a large document's pages are held once.
  static Result<void> insert_pages(Session& tx, std::int64_t document_id,
                                   std::vector<std::pair<std::int32_t, std::string>> pages);
};

}  // namespace seaorm_db::query::knowledge::page
