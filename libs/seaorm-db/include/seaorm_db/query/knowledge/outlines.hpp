#pragma once
#include "seaorm_db/query/common.hpp"

namespace seaorm_db::query::knowledge::outlines {

struct DocOutlineQuery {
  // Adds one outline row for the document (a document may hold several).
  static Result<void> insert(const DatabaseConnection& db, std::int64_t created_by_user_id, std::int64_t document_id,
                             pg::Json outlines);
  // The `outlines` values of the document's rows written by the user, in no particular order.
  static Result<std::vector<pg::Json>> select_by_document_and_user(const DatabaseConnection& db,
                                                                   std::int64_t document_id, std::int64_t user_id);
};

}  // namespace seaorm_db::query::knowledge::outlines
