/*
 * Builds the outline of a stored PDF and saves it in the database. The document's row is read
 * first to learn its type, then the outline is generated from the file, then it is inserted; the
 * first failure is logged and ends the run. The insert is the only write, so a failure before it
 * leaves the database as it was.
 */
#include "pipeline_job/task/parse_document.hpp"
#include "seaorm_db/connection.hpp"
#include "seaorm_db/query/knowledge/documents.hpp"
#include "seaorm_db/query/knowledge/outlines.hpp"
#include "tracing/tracing.hpp"
#include "utils/pdf.hpp"

namespace pipeline_job::task::parse_document {

// Runs synchronously: both database calls and the reading of the PDF hold the calling thread until
// they finish. Errors come back as plain text, so a caller cannot tell a database failure from a
// PDF failure except by the message.
tl::expected<void, std::string> dump_doc_outline(const std::string& path, std::int64_t user_id, std::int64_t id) {
  using seaorm_db::entities::DocumentType;
  using seaorm_db::query::knowledge::documents::DocumentsQuery;
  using seaorm_db::query::knowledge::outlines::DocOutlineQuery;
  constexpr const char* kTarget = "pipeline_job::task::parse_document";
  TRACE_INFO(kTarget,
             "[pipeline-job] [dump_doc_outline] Starting outline dump process. user_id: {}, knowledge_document_id: {}, "
             "path: {}",
             user_id, id, path);
  const auto& db = seaorm_db::get_db();
  TRACE_DEBUG(kTarget,
              "[pipeline-job] [dump_doc_outline] Getting database connection. user_id: {}, knowledge_document_id: {}",
              user_id, id);
  auto info = DocumentsQuery::select_doc_info_by_id(db, id);
  if (!info) {
    TRACE_ERROR(
        kTarget,
        "[pipeline-job] [dump_doc_outline] Failed to query document info. user_id: {}, knowledge_document_id: {}, "
        "error: {}",
        user_id, id, info.error().display());
    return tl::unexpected(info.error().display());
  }
  // The type comes from the document's row, not from the extension of the path. Another type
  // counts as success with nothing stored, so callers need not sort out PDFs beforehand.
  if (info->doc_type != DocumentType::Pdf) {
    TRACE_INFO(kTarget,
               "[pipeline-job] [dump_doc_outline] Skipping outline generation for non-PDF document type: {}, path: {}",
               seaorm_db::entities::diagnostic_name(info->doc_type), path);
    return {};
  }
  TRACE_INFO(kTarget, "[pipeline-job] [dump_doc_outline] Generating outline for PDF from path: {}", path);
  // The file is read from the path argument; the row fetched above serves only for its type.
  auto outline = utils::pdf::gen_document_outline_from_path(path);
  if (!outline) {
    TRACE_ERROR(kTarget,
                "[pipeline-job] [dump_doc_outline] Failed to generate outline. user_id: {}, knowledge_document_id: {}, "
                "error: {}",
                user_id, id, outline.error());
    return tl::unexpected(outline.error());
  }
  TRACE_INFO(kTarget,
             "[pipeline-job] [dump_doc_outline] Successfully generated outline. user_id: {}, knowledge_document_id: {}",
             user_id, id);
  TRACE_DEBUG(
      kTarget,
      "[pipeline-job] [dump_doc_outline] Inserting outline into database. user_id: {}, knowledge_document_id: {}",
      user_id, id);
  if (auto r = DocOutlineQuery::insert(db, user_id, id, seaorm_db::pg::Json(utils::pdf::to_json(*outline))); !r) {
    TRACE_ERROR(kTarget,
                "[pipeline-job] [dump_doc_outline] Failed to insert outline into database. user_id: {}, "
                "knowledge_document_id: {}, error: {}",
                user_id, id, r.error().display());
    return tl::unexpected(r.error().display());
  }
  TRACE_INFO(kTarget,
             "[pipeline-job] [dump_doc_outline] Successfully inserted outline into database. user_id: {}, "
             "knowledge_document_id: {}",
             user_id, id);
  return {};
}

}  // namespace pipeline_job::task::parse_document
