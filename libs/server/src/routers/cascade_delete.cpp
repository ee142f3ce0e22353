/*
 * Deletes a row by id and, in the same transaction, the vector points of the knowledge bases that
 * went with it. The work rests on a before-and-after comparison: candidate ids are read first, the
 * deletes run, and the candidates no longer in knowledge_base are the ones whose points go. An
 * error returned inside the lambda undoes the row deletes, and finish_deletion runs only once the
 * transaction has succeeded.
 */
#include "cascade_delete.hpp"

#include <vector>

#include <fmt/ranges.h>

#include "conf/config.hpp"
#include "pipeline_job/deletion_tail.hpp"
#include "tracing/tracing.hpp"
#include "vector_db/qdrant.hpp"

namespace server::routers {
namespace {

constexpr const char* kTarget = "server::routers";

// The first id that does not read fails the whole list, so a partial set is not acted on as if it
// were complete.
tl::expected<std::vector<std::int64_t>, seaorm_db::DbErr> ids_of(
    const tl::expected<seaorm_db::pg::Result, seaorm_db::DbErr>& r) {
  if (!r) return tl::unexpected(r.error());
  std::vector<std::int64_t> out;
  for (int i = 0; i < r->rows(); ++i) {
    auto id = r->row(i).get<std::int64_t>("id");
    if (!id) return tl::unexpected(id.error());
    out.push_back(*id);
  }
  return out;
}

}  // namespace

tl::expected<void, std::string> delete_with_points(const seaorm_db::DatabaseConnection& db,
                                                   const std::string& candidates_sql,
                                                   const std::vector<std::string>& delete_sqls,
                                                   std::int64_t id) {
  // Set only by vector store failures, so the caller gets that text as it stands rather than the
  // display form of the DbErr carrying it.
  std::string point_error;
  std::vector<std::int64_t> bases_gone;
  auto done = db.transaction<bool>([&](seaorm_db::Session& s) -> tl::expected<bool, seaorm_db::DbErr> {
    seaorm_db::pg::Params by_id;
    by_id.bind(id);
    // Must come before the deletes: afterwards the rows that link the id to its knowledge bases
    // may be gone.
    auto candidates = ids_of(s.query(candidates_sql, by_id));
    if (!candidates) return tl::unexpected(candidates.error());
    for (const auto& statement : delete_sqls)
      if (auto r = s.query(statement, by_id); !r) return tl::unexpected(r.error());
    if (candidates->empty()) return true;
    seaorm_db::pg::Params listed;
    listed.bind(*candidates);
    // With candidates 4, 5 and 6 and only 5 still in the table, this returns 4 and 6.
    auto gone = ids_of(s.query(
        "SELECT c.id FROM unnest($1::bigint[]) AS c(id) WHERE NOT EXISTS (SELECT 1 FROM knowledge_base k WHERE k.id = c.id)",
        listed));
    if (!gone) return tl::unexpected(gone.error());
    bases_gone = *gone;
    if (gone->empty()) return true;
    auto qdrant = vector_db::qdrant_instance();
    if (!qdrant) {
      point_error = qdrant.error().text();
      return tl::unexpected(seaorm_db::DbErr::custom(point_error));
    }
    TRACE_INFO(kTarget, "Deleting points of knowledge bases [{}]", fmt::join(*gone, ", "));
    auto points = (*qdrant)->delete_points_by_knowledge_bases(conf::config()->qdrant_chunk_collection_name, *gone);
    if (!points) {
      point_error = points.error().text();
      return tl::unexpected(seaorm_db::DbErr::custom(point_error));
    }
    return true;
  });
  if (!done) return tl::unexpected(point_error.empty() ? done.error().display() : point_error);
  pipeline_job::finish_deletion(db, {{}, bases_gone}, kTarget);
  return {};
}

}  // namespace server::routers
