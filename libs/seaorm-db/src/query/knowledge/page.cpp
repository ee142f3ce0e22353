/*
 * Deletes a document's stored pages or inserts a batch of them, on the caller's transaction. Run
 * in that order within one transaction, the two replace the pages without other sessions seeing
 * the document bare in between.
 */
#include "seaorm_db/query/knowledge/page.hpp"

namespace seaorm_db::query::knowledge::page {

Result<void> DocPageQuery::delete_page_by_doc_id(Session& tx, std::int64_t document_id) {
  pg::Params p;
  return logged_then_wrapped(
      discard(tx.query("DELETE FROM knowledge_document_pages WHERE document_id = " + p.add(document_id), p)));
}

Result<void> DocPageQuery::insert_pages(Session& tx, std::int64_t document_id,
                                        std::vector<std::pair<std::int32_t, std::string>> pages) {
  // Two parallel arrays, which unnest pairs up again by position: {1, "a"} and {2, "b"} become
  // ["1", "2"] and ["a", "b"]. Both must keep the same length and order.
  std::vector<std::string> numbers, contents;
  for (auto& [number, content] : pages) {
    numbers.push_back(std::to_string(number));
    contents.push_back(std::move(content));
  }
  pages.clear();
  pg::Params p;
  const std::string sql =
      "INSERT INTO knowledge_document_pages (document_id, page_number, content, metadata) "
      "SELECT " +
      p.add(document_id) + ", page.number, page.content, '{}'::jsonb FROM unnest(" + p.add(numbers) + "::int[], " +
      p.add(contents) + "::text[]) AS page(number, content)";
  contents = {};  // bound as one array text
  return wrapped_then_logged(discard(tx.query(sql, p)));
}

}  // namespace seaorm_db::query::knowledge::page
