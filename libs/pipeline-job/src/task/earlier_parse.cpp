/*
 * Decides from one row and one look at the disk whether a document's parse has already done its
 * work. The wrapper passes the result through log_err, so the reading function can return its
 * errors without logging them.
 */
#include "task/earlier_parse.hpp"

#include <filesystem>
#include <system_error>

#include "conf/config.hpp"
#include "seaorm_db/connection.hpp"
#include "seaorm_db/log_err.hpp"

namespace pipeline_job::task::parse_document {

using seaorm_db::DataBaseErr;
using seaorm_db::entities::DocumentStatus;

namespace {

seaorm_db::query::Result<std::optional<DocumentStatus>> read_earlier_parse(std::int64_t document_id) {
  seaorm_db::pg::Params p;
  p.bind(document_id).bind(conf::config()->fendrel_resp_metadata_key);
  // A missing path becomes an empty string, which below counts as no file. The ? operator asks
  // only whether the metadata has the key, so the stored tree itself is not fetched.
  auto r = seaorm_db::get_db().query(
      "SELECT status::text, coalesce(tmp_path, ''), metadata ? $2 FROM knowledge_documents WHERE id = $1", p);
  if (!r) return tl::unexpected(DataBaseErr(r.error()));
  if (r->rows() == 0) return tl::unexpected(DataBaseErr::not_found());
  auto status = r->row(0).get<DocumentStatus>(0);
  auto path = r->row(0).get<std::string>(1);
  auto tree_stored = r->row(0).get<bool>(2);
  if (!status) return tl::unexpected(DataBaseErr(status.error()));
  if (!path) return tl::unexpected(DataBaseErr(path.error()));
  if (!tree_stored) return tl::unexpected(DataBaseErr(tree_stored.error()));
  std::error_code ec;
  // The error_code overload does not throw; a look that fails gives false, the same as a file that
  // is gone.
  const bool file_there = !path->empty() && std::filesystem::exists(*path, ec);
  // Both signs are needed: a stored tree whose working file is still there is parsed again.
  if (!*tree_stored || file_there) return std::nullopt;
  return *status;
}

}  // namespace

seaorm_db::query::Result<std::optional<DocumentStatus>> parsed_before(std::int64_t document_id) {
  return seaorm_db::log_err(read_earlier_parse(document_id));
}

}  // namespace pipeline_job::task::parse_document
