#include "pipeline_job/task/chunk/same_text.hpp"

#include "seaorm_db/connection.hpp"
#include "tracing/tracing.hpp"

namespace pipeline_job::task::chunk::text {
namespace {

constexpr const char* kTarget = "pipeline_job::task::chunk::text";

// The removal and the merge stand or fall together; enum order sorts the purposes.
constexpr const char* kFold =
    "WITH earlier AS (SELECT d.id FROM knowledge_documents d JOIN knowledge_documents own ON own.id = $1::bigint "
    "AND d.knowledge_base_id = own.knowledge_base_id WHERE d.hash_md5 = $2::text AND d.id <> $1::bigint), "
    "gone AS (DELETE FROM knowledge_documents WHERE id = $1::bigint AND EXISTS (SELECT 1 FROM earlier) "
    "RETURNING purposes) "
    "UPDATE knowledge_documents d SET purposes = (SELECT COALESCE(array_agg(DISTINCT x ORDER BY x), "
    "'{}'::document_purpose[]) FROM unnest(d.purposes || (SELECT purposes FROM gone)) AS x) FROM earlier "
    "WHERE d.id = earlier.id AND EXISTS (SELECT 1 FROM gone) RETURNING d.id, d.status::text";

}  // namespace

tl::expected<std::optional<EarlierDocument>, seaorm_db::DbErr> fold_into_earlier(std::int64_t document_id,
                                                                                const std::string& digest) {
  seaorm_db::pg::Params p;
  p.bind(document_id).bind(digest);
  auto folded = seaorm_db::get_db().query(kFold, p);
  if (!folded) return tl::unexpected(folded.error());
  if (folded->rows() == 0) return std::optional<EarlierDocument>();
  auto id = folded->row(0).get<std::int64_t>(0);
  auto status = folded->row(0).get<std::string>(1);
  if (!id) return tl::unexpected(id.error());
  if (!status) return tl::unexpected(status.error());
  TRACE_INFO(kTarget, "[pipeline-job] [chunk_text] Document {} holds the text of document {}, which is removed", *id,
             document_id);
  return EarlierDocument{*id, *status == "failed"};
}

}  // namespace pipeline_job::task::chunk::text
