#pragma once
#include "seaorm_db/query/common.hpp"

namespace seaorm_db::query::knowledge::page {

struct DocPageQuery {
  // Runs on the caller's session (its transaction); never commits or rolls back.
  static Result<void> delete_page_by_doc_id(Session& tx, std::int64_t document_id);
};

}  // namespace seaorm_db::query::knowledge::page
