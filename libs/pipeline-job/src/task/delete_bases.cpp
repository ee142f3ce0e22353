/*
 * Collects the knowledge bases that hang under a given set, and deletes bases together with their
 * vector points. The two halves are separate steps: the deletion removes exactly the ids it is
 * handed and does not look for descendants, so a caller who wants a whole tree gone must expand
 * the ids first.
 */
#include "pipeline_job/task/delete_bases.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "conf/config.hpp"
#include "pipeline_job/deletion_tail.hpp"
#include "tracing/tracing.hpp"
#include "vector_db/qdrant.hpp"

namespace pipeline_job::task {

// Grouping by id gives one row per base, and bool_or marks it as a descendant if any path reached
// it from above, even when it was also given. With 1 and 2 given and 2 a child of 1, the recursion
// holds (1,false), (2,false) and (2,true), so ids is [1, 2] and descendants is 1.
tl::expected<BaseTree, StepFailure> base_tree(const seaorm_db::DatabaseConnection& db,
                                              const std::vector<std::int64_t>& ids) {
  seaorm_db::pg::Params p;
  p.bind(ids);
  // UNION (not UNION ALL) drops rows already reached, so a cycle ends the recursion; a
  // base is kept once as given and once more as reached from above.
  auto r = db.query(
      "WITH RECURSIVE tree(id, below) AS ("
      " SELECT id, false FROM knowledge_base WHERE id = ANY($1::bigint[])"
      " UNION"
      " SELECT kb.id, true FROM knowledge_base kb JOIN tree t ON kb.parent_id = t.id OR kb.root_id = t.id"
      ") SELECT id, bool_or(below) AS below FROM tree GROUP BY id ORDER BY id",
      p);
  if (!r) return tl::unexpected(StepFailure(r.error().display(), r.error().may_pass()));
  BaseTree out;
  for (int i = 0; i < r->rows(); ++i) {
    auto id = r->row(i).get<std::int64_t>("id");
    if (!id) return tl::unexpected(id.error().display());
    auto below = r->row(i).get<bool>("below");
    if (!below) return tl::unexpected(below.error().display());
    out.ids.push_back(*id);
    out.descendants += *below ? 1 : 0;
  }
  return out;
}

tl::expected<std::vector<std::int64_t>, StepFailure> tree_of(const seaorm_db::DatabaseConnection& db,
                                                             const std::vector<std::int64_t>& ids) {
  auto tree = base_tree(db, ids);
  if (!tree) return tl::unexpected(std::move(tree.error()));
  return std::move(tree->ids);
}

tl::expected<void, StepFailure> delete_bases_and_points(const seaorm_db::DatabaseConnection& db,
                                                        const std::vector<std::int64_t>& bases, const char* target) {
  // An empty list is a success that touches neither store.
  if (bases.empty()) return {};
  auto qdrant = vector_db::qdrant_instance();
  if (!qdrant) return tl::unexpected(StepFailure(qdrant.error().text(), qdrant.error().may_pass()));
  const std::string collection = conf::config()->qdrant_chunk_collection_name;
  TRACE_INFO(target, "Deleting points in qdrant with knowledge base ids: [{}]", fmt::join(bases, ", "));
  // Points go before rows because no transaction spans both stores. If this step fails, the rows
  // are still there and the same ids can be tried again; the other order could leave points whose
  // base no longer exists.
  if (auto points = (*qdrant)->delete_points_by_knowledge_bases(collection, bases); !points) {
    TRACE_ERROR(target, "Failed to delete points in qdrant: {}", points.error().text());
    return tl::unexpected(StepFailure(points.error().text(), points.error().may_pass()));
  }
  TRACE_INFO(target, "Deleting knowledge bases with ids: [{}]", fmt::join(bases, ", "));
  seaorm_db::pg::Params p;
  p.bind(bases);
  // RETURNING lists only the rows this statement removed, so an id that was already gone is not
  // passed on to finish_deletion.
  auto rows = db.query("DELETE FROM knowledge_base WHERE id = ANY($1::bigint[]) RETURNING id", p);
  if (!rows) {
    TRACE_ERROR(target, "Failed to delete knowledge bases: {}", rows.error().display());
    return tl::unexpected(StepFailure(rows.error().display(), rows.error().may_pass()));
  }
  std::vector<std::int64_t> gone;
  for (int i = 0; i < rows->rows(); ++i)
    if (auto id = rows->row(i).get<std::int64_t>("id")) gone.push_back(*id);
  finish_deletion(db, {{}, gone}, target);
  return {};
}

}  // namespace pipeline_job::task
