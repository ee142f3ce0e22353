/*
 * Finds the other document in the same knowledge base that holds the same text, judged by its MD5
 * digest. An empty optional means that there is none, while an error means that the lookup itself
 * failed.
 */
#include "pipeline_job/task/chunk/same_text.hpp"

#include "seaorm_db/connection.hpp"

namespace pipeline_job::task::chunk::text {
namespace {

// The self-join takes the knowledge base from the document's own row, so callers need not pass it.
// With several matches the lowest id wins.
constexpr const char* kEarlier =
    "SELECT d.id FROM knowledge_documents d JOIN knowledge_documents own ON own.id = $1::bigint "
    "AND d.knowledge_base_id = own.knowledge_base_id WHERE d.hash_md5 = $2::text AND d.id <> $1::bigint "
    "ORDER BY d.id LIMIT 1";

}  // namespace

tl::expected<std::optional<std::int64_t>, seaorm_db::DbErr> earlier_document(std::int64_t document_id,
                                                                            const std::string& digest) {
  seaorm_db::pg::Params p;
  p.bind(document_id).bind(digest);
  auto found = seaorm_db::get_db().query(kEarlier, p);
  if (!found) return tl::unexpected(found.error());
  if (found->rows() == 0) return std::optional<std::int64_t>();
  auto id = found->row(0).get<std::int64_t>(0);
  if (!id) return tl::unexpected(id.error());
  return std::optional<std::int64_t>(*id);
}

}  // namespace pipeline_job::task::chunk::text
