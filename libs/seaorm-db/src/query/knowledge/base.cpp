/*
 * Reads and edits knowledge_base rows, which form trees through root_id and parent_id. The edits
 * by hash are confined to one tree by the shared kInTree condition, while delete_by_ids and the
 * reads set their own scope. The edits discard the query's result, so success means the statement
 * ran, not that a row matched. Lookups return models, and only the single-row lookup treats an
 * absent row as an error.
 */
#include "seaorm_db/query/knowledge/base.hpp"

#include "seaorm_db/connection.hpp"
#include "tracing/tracing.hpp"

namespace seaorm_db::query::knowledge::base {

constexpr const char* kTarget = "seaorm_db::query::knowledge::base";

namespace {
using Bases = entities::knowledge_base::Ops;
// Covers the root row, through id, as well as the rows that point to it through root_id. The
// fragment fixes $1 as the root's id, so a statement that uses it must bind root_id first.
const char* kInTree = "(id = $1 OR root_id = $1)";
}  // namespace

// Takes its connection from get_db() and passes it to the overload below, which holds the filter.
Result<std::vector<KnowledgeBaseModel>> KnowledgeBaseQuery::select_all_by_is_folder(bool is_folder) {
  TRACE_DEBUG(kTarget, "Querying root knowledge bases from database where is_folder {}", is_folder);
  return select_all_by_is_folder(get_db(), is_folder);
}

Result<std::vector<KnowledgeBaseModel>> KnowledgeBaseQuery::select_all_by_is_folder(const DatabaseConnection& db,
                                                                                    bool is_folder) {
  pg::Params p;
  // is_folder is the only condition, so rows of every user and tree are returned, and in no set
  // order.
  return wrapped_then_logged(Bases::select(db, "is_folder = " + p.add(is_folder), p));
}

// The ids go over as one array parameter, so a single statement serves a list of any length. An
// empty array matches no row, and the call still succeeds.
Result<void> KnowledgeBaseQuery::delete_by_ids(const DatabaseConnection& db, const std::vector<std::int64_t>& ids) {
  pg::Params p;
  return logged_then_wrapped(
      discard(db.query("DELETE FROM knowledge_base WHERE id = ANY(" + p.add(ids) + "::bigint[])", p)));
}

// Rows with the same hash in another tree are left alone. The root is within the scope too, so
// listing its own hash deletes it.
Result<void> KnowledgeBaseQuery::delete_by_hashes(const DatabaseConnection& db, std::int64_t root_id,
                                                  const std::vector<std::string>& hashes) {
  pg::Params p;
  p.bind(root_id).bind(hashes);
  return logged_then_wrapped(
      discard(db.query(std::string("DELETE FROM knowledge_base WHERE hash = ANY($2::text[]) AND ") + kInTree, p)));
}

Result<void> KnowledgeBaseQuery::update_name_by_hash(const DatabaseConnection& db, std::int64_t root_id,
                                                     const std::string& name, const std::string& hash) {
  pg::Params p;
  // The binding order must follow the numbers in the text: $1 is the tree, $2 the new name and $3
  // the hash. Each row in the tree with that hash is renamed.
  p.bind(root_id).bind(name).bind(hash);
  return logged_then_wrapped(
      discard(db.query(std::string("UPDATE knowledge_base SET name = $2 WHERE hash = $3 AND ") + kInTree, p)));
}

// Parent and path change in one statement, so no reader sees the new parent with the old path.
// Only rows with the given hash change; the source_path of entries beneath them is not rewritten.
Result<void> KnowledgeBaseQuery::update_parent_id_and_source_path_by_hash(const DatabaseConnection& db,
                                                                          std::int64_t root_id, std::int64_t parent_id,
                                                                          const std::string& source_path,
                                                                          const std::string& hash) {
  pg::Params p;
  p.bind(root_id).bind(parent_id).bind(source_path).bind(hash);
  return logged_then_wrapped(discard(db.query(
      std::string("UPDATE knowledge_base SET parent_id = $2, source_path = $3 WHERE hash = $4 AND ") + kInTree, p)));
}

// The scope here is the creating user, not a tree, and having no match is reported as a not-found
// error.
Result<KnowledgeBaseModel> KnowledgeBaseQuery::select_by_hash_and_user_id(const DatabaseConnection& db,
                                                                          const std::string& hash,
                                                                          std::int64_t user_id) {
  pg::Params p;
  auto rows = Bases::select(db, "hash = " + p.add(hash) + " AND created_by_user_id = " + p.add(user_id), p, "LIMIT 1");
  Result<KnowledgeBaseModel> out = tl::unexpected(DataBaseErr::not_found());
  if (!rows) out = tl::unexpected(DataBaseErr(rows.error()));
  else if (!rows->empty()) out = std::move(rows->front());
  return log_err(std::move(out));
}

Result<std::vector<KnowledgeBaseModel>> KnowledgeBaseQuery::select_by_root_id(const DatabaseConnection& db,
                                                                              std::int64_t knowledge_base_id,
                                                                              std::uint64_t page_size,
                                                                              std::uint64_t page) {
  auto offset = page_offset(page, page_size);
  TRACE_INFO(kTarget, "select knowledge_base by id: {}, page_size: {}, offset: {}", knowledge_base_id, page_size,
             offset);
  pg::Params p;
  // Unlike kInTree, this tests root_id alone and does not add the row whose id is
  // knowledge_base_id.
  std::string cond = "root_id = " + p.add(knowledge_base_id);
  // The id breaks ties between rows with equal created_at; without it, such rows could change
  // places between pages and be repeated or missed.
  std::string tail = "ORDER BY created_at ASC, id ASC LIMIT " + p.add(static_cast<std::int64_t>(page_size)) +
                     " OFFSET " + p.add(offset);
  return logged_then_wrapped(Bases::select(db, cond, p, tail));
}

}  // namespace seaorm_db::query::knowledge::base
