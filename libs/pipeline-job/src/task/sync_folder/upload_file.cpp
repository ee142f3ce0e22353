#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "conf/config.hpp"
#include "conf/upload_limit.hpp"
#include "pipeline_job/task/new_document.hpp"
#include "pipeline_job/task/file_refusal.hpp"
#include "pipeline_job/task/orphan_documents.hpp"
#include "pipeline_job/task/sync_folder/sync_folder.hpp"
#include "seaorm_db/entities/knowledge_documents.hpp"
#include "seaorm_db/protocol/knowledge_documents.hpp"
#include "seaorm_db/query/knowledge/documents.hpp"
#include "tracing/tracing.hpp"
#include "utils/convert_to.hpp"

namespace pipeline_job::task::sync_folder {
namespace {

constexpr const char* kTarget = "pipeline_job::task::sync_folder";
namespace fs = std::filesystem;
namespace kd = seaorm_db::protocol::knowledge_documents;
using seaorm_db::entities::DocumentPurpose;
using seaorm_db::entities::DocumentStatus;
using seaorm_db::query::knowledge::documents::DocumentsQuery;

std::string error_at(int line, const std::string& debug) {
  TRACE_ERROR(kTarget, "Error occurred at {}:{} - {}", __FILE__, line, debug);
  return debug;
}

// The queue did not take or tell of a job: it may be back on the next attempt.
NotAdded queue_not_answering(std::string message) { return {std::move(message), true}; }

tl::expected<std::int64_t, NotAdded> reuse_existing(const seaorm_db::DatabaseConnection& db,
                                                    const seaorm_db::entities::knowledge_documents::Model& found,
                                                    const std::string& hash, const ApalisConn& conn,
                                                    std::int64_t user_id, std::int64_t team_id, std::stop_token stop) {
  TRACE_INFO(kTarget, "Found existing file with hash: {}", hash);
  if (std::all_of(found.purposes.begin(), found.purposes.end(),
                  [](DocumentPurpose p) { return p == DocumentPurpose::KnowledgeQa; })) {
    TRACE_WARN(kTarget, "Duplicate upload detected with same purposes");
  }
  TRACE_INFO(kTarget, "Updating document purposes for ID: {}", found.id);
  if (auto merged = DocumentsQuery::update_purpose(db, {DocumentPurpose::KnowledgeQa}, found.id); !merged) {
    return tl::unexpected(not_added(merged.error()));
  }
  auto status = DocumentsQuery::select_status_by_id(db, found.id);
  if (!status) return tl::unexpected(not_added(status.error()));
  TRACE_INFO(kTarget, "Found existing document with id: {}, status: ({}, {})", found.id,
             seaorm_db::entities::diagnostic_name(status->first), status->second);
  // A failed document is parsed again, and so is one pending or processing whose job is
  // gone (the queue refused it), which would otherwise wait for ever; of callers meeting
  // it at once, one queues it.
  const bool unfinished = status->first == DocumentStatus::Pending || status->first == DocumentStatus::Processing;
  if (status->first == DocumentStatus::Failed || unfinished) {
    // The database or the queue did not answer: another run asks again.
    auto verdict = orphan_documents::take_again(db, &conn, found.knowledge_base_id, hash, found.id);
    if (!verdict) return tl::unexpected(NotAdded{verdict.error(), true});
    if (verdict->kind == orphan_documents::Verdict::Kind::Refused)
      return tl::unexpected(queue_not_answering(QueueError::summary()));
    if (verdict->kind != orphan_documents::Verdict::Kind::Process) return found.id;
    if (unfinished) TRACE_INFO(kTarget, "Document {} is pending without a parse job, queuing it again", found.id);
    if (auto pushed = trigger_document_parse(conn, user_id, team_id, found.id, status->second, stop); !pushed) {
      return tl::unexpected(queue_not_answering(pushed.error().display()));
    }
  }
  return found.id;
}

// A text the office suite converts, read and decoded once for both its refusal and its
// conversion.
struct OfficeText {
  std::string bytes;
  utils::charset::DecodedText decoded;
};

// Nothing for other kinds, for a file past the upload limit (refused from its size) and
// for one that cannot be opened (the conversion says so).
std::optional<OfficeText> office_text(const fs::path& source, std::uint64_t size, const conf::Config& cfg) {
  if (!file_refusal::is_office_text(kd::subtype_of(source.filename())) || size > conf::max_upload_bytes(cfg))
    return std::nullopt;
  std::ifstream in(source, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  OfficeText text{std::move(bytes).str(), {}};
  text.decoded = utils::charset::decode_text_file(text.bytes);
  return text;
}

// The converted copy in a folder of its own per content hash, so that notes.txt and
// notes.md of one base never meet. `text`: the bytes of a text, already read.
tl::expected<fs::path, utils::convert_to::Error> convert(const std::string& subtype, const fs::path& source,
                                                         const fs::path& base, const std::string& hash,
                                                         const std::optional<OfficeText>& text, std::stop_token stop) {
  const fs::path folder = base / "converted_from_lib_office" / hash;
  std::error_code ec;
  fs::create_directories(folder, ec);
  auto office = utils::convert_to::LibreOffice::create();
  const bool xlsx = kd::is_csv(subtype);
  fs::path converted = folder / source.filename();
  converted.replace_extension(xlsx ? "xlsx" : "pdf");
  if (xlsx) {
    TRACE_INFO(kTarget, "Converting {} to XLSX format", subtype);
    TRACE_INFO(kTarget, "XLSX conversion target path: {}", converted.string());
  } else {
    TRACE_INFO(kTarget, "Converting {} to PDF format", subtype);
    TRACE_INFO(kTarget, "PDF conversion target path: {}", converted.string());
  }
  // A text that could not be read goes as a document: the conversion says what is wrong.
  if (auto done = office.convert_copy(source.string(), xlsx, text ? &text->decoded : nullptr, folder.string(), stop);
      !done)
    return tl::unexpected(done.error());
  return converted;
}

// The document row of a synced file; `stored` is the copy the parse reads.
seaorm_db::entities::knowledge_documents::ActiveModel document_row(const fs::path& source, std::uint64_t size,
                                                                   const std::string& hash,
                                                                   seaorm_db::entities::DocumentType doc_type,
                                                                   std::int64_t user_id, std::int64_t knowledge_base_id,
                                                                   const fs::path& stored) {
  seaorm_db::entities::knowledge_documents::ActiveModel row;
  row.knowledge_base_id = knowledge_base_id;
  row.title = source.filename().string();
  row.source_path = std::optional<std::string>(source.string());
  row.source_type = seaorm_db::entities::DocumentSource::FileUpload;
  row.doc_type = doc_type;
  row.purposes = std::vector<DocumentPurpose>{DocumentPurpose::KnowledgeQa};
  row.metadata = seaorm_db::pg::Json("");
  row.file_size = std::optional<std::int64_t>(static_cast<std::int64_t>(size));
  row.hash_md5 = std::optional<std::string>(hash);
  row.tags = std::optional<std::vector<std::string>>(std::vector<std::string>{""});
  row.created_by_user_id = user_id;
  row.tmp_path = std::optional<std::string>(stored.string());
  return row;
}

// Why a synced file is not to be read, as an upload of it is refused (file_refusal), or
// above the upload limit. Nothing of it is converted or parsed.
std::optional<std::string> refusal(const fs::path& source, std::uint64_t size, const conf::Config& cfg,
                                   const std::optional<OfficeText>& text) {
  if (size > conf::max_upload_bytes(cfg))
    return fmt::format("The file is larger than the upload limit of {} MB (MAX_UPLOAD_SIZE_MB) and was not read",
                       cfg.max_upload_size_mb);
  const std::string subtype = kd::subtype_of(source.filename());
  if (text)
    if (auto why = file_refusal::of_text(subtype, text->decoded)) return why->message;
  const auto bytes = text ? std::optional<std::string_view>(text->bytes) : std::nullopt;
  if (auto why = file_refusal::of_file(source, subtype, bytes)) return why->message;
  return std::nullopt;
}

// A file that is not to be read has a row that says why, failed and without a job, and
// holds the file's hash, so later runs (and restarts) find the file recorded rather than
// added again.
tl::expected<std::int64_t, NotAdded> record_failed(const seaorm_db::DatabaseConnection& db,
                                                   const std::vector<seaorm_db::entities::knowledge_documents::Model>& existing,
                                                   const fs::path& source, std::uint64_t size, const std::string& hash,
                                                   std::int64_t user_id, std::int64_t knowledge_base_id,
                                                   const std::string& why) {
  TRACE_WARN(kTarget, "Skipping {} ({} bytes): {}", source.string(), size, why);
  if (!existing.empty()) return existing.front().id;
  auto doc_type = kd::document_type(kd::subtype_of(source.filename()));
  if (!doc_type) return tl::unexpected(NotAdded{doc_type.error()});
  auto row = document_row(source, size, hash, *doc_type, user_id, knowledge_base_id, source);
  row.status = DocumentStatus::Failed;
  row.status_message = std::optional<std::string>(why);
  auto id = insert_document_with_history(db, std::move(row), {DocumentStatus::Failed, why, seaorm_db::pg::Json("")});
  if (!id) {
    error_at(__LINE__, id.error().debug());
    return tl::unexpected(NotAdded{errors::SyncFolderError{errors::SyncFolderError::Kind::InsertDb, {}}.display(),
                                   id.error().may_pass()});
  }
  return *id;
}

// Whether the document of these bytes was recorded failed before it was ever converted:
// its conversion is tried again rather than a parse of the unconverted file.
bool failed_unconverted(const std::vector<seaorm_db::entities::knowledge_documents::Model>& existing,
                        const std::string& subtype, const fs::path& source) {
  if (existing.empty() || !kd::need_convert(subtype)) return false;
  const auto& found = existing.front();
  return found.status == DocumentStatus::Failed && found.tmp_path == std::optional<std::string>(source.string());
}

}  // namespace

NotAdded not_added(const seaorm_db::DataBaseErr& error) { return {error.display(), error.may_pass()}; }

tl::expected<std::int64_t, NotAdded> handle_upload_file(const seaorm_db::DatabaseConnection& db,
                                                        const std::string& hash, const std::string& source_path,
                                                        const ApalisConn& conn, std::int64_t user_id,
                                                        std::int64_t team_id, std::int64_t knowledge_base_id,
                                                        std::stop_token stop) {
  const auto cfg = conf::config();
  TRACE_INFO(kTarget, "Starting file upload handling for user: {}, knowledge base: {}", user_id, knowledge_base_id);
  const fs::path source = source_path;
  std::error_code ec;
  const auto size = fs::file_size(source, ec);
  if (ec) {
    TRACE_ERROR(kTarget, "No file data provided in upload request");
    // Gone since the folder was walked: the next run sees the folder as it is then.
    return tl::unexpected(NotAdded{errors::SyncFolderError{errors::SyncFolderError::Kind::FileParse, {}}.display()});
  }
  TRACE_INFO(kTarget, "Processing file upload: {}", source.filename().string());
  TRACE_DEBUG(kTarget, "File size: {} bytes", size);
  const std::string subtype = kd::subtype_of(source.filename());
  TRACE_DEBUG(kTarget, "Detected file type: {}", subtype);
  const fs::path base = fs::path(cfg->local_file_dir) / (cfg->mode == conf::Mode::Local ? "tmp" : "files") /
                        std::to_string(user_id) / std::to_string(knowledge_base_id);

  TRACE_INFO(kTarget, "Checking for existing file with hash: {} in knowledge base: {}", hash, knowledge_base_id);
  auto existing = DocumentsQuery::select_by_hash_md5(db, hash, knowledge_base_id);
  if (!existing) return tl::unexpected(not_added(existing.error()));
  TRACE_DEBUG(kTarget, "document_info length: {}", existing->size());
  const std::optional<OfficeText> text = office_text(source, size, *cfg);
  if (auto why = refusal(source, size, *cfg, text))
    return record_failed(db, *existing, source, size, hash, user_id, knowledge_base_id, *why);
  const bool convert_again = failed_unconverted(*existing, subtype, source);
  if (!existing->empty() && !convert_again)
    return reuse_existing(db, existing->front(), hash, conn, user_id, team_id, stop);
  TRACE_INFO(kTarget, "Opening source file: {}", source.string());

  TRACE_INFO(kTarget, "Checking if file conversion needed for type: {}", subtype);
  fs::path stored = source;
  if (kd::need_convert(subtype)) {
    auto converted = convert(subtype, source, base, hash, text, stop);
    // What the file holds is said in its document; the converter's own failure (not
    // there, stopped, out of time) may pass, and its account with paths is the log's.
    if (!converted && converted.error().fault == utils::Fault::Input)
      return record_failed(db, *existing, source, size, hash, user_id, knowledge_base_id, converted.error().summary);
    if (!converted) {
      TRACE_WARN(kTarget, "Conversion of {} failed: {}", source.string(), converted.error().message);
      return tl::unexpected(NotAdded{converted.error().summary, true});
    }
    stored = *converted;
  }
  if (!fs::exists(stored, ec)) {
    TRACE_ERROR(kTarget, "[upload] File not found at path: {}", stored.string());
    return tl::unexpected(NotAdded{"File not found at specified path"});
  }
  if (convert_again) {
    const std::int64_t id = existing->front().id;
    if (auto served = DocumentsQuery::update_document_served_path(db, id, stored.string()); !served)
      return tl::unexpected(not_added(served.error()));
    return reuse_existing(db, existing->front(), hash, conn, user_id, team_id, stop);
  }
  TRACE_INFO(kTarget, "Creating database record for document");
  auto doc_type = kd::document_type(subtype);
  if (!doc_type) return tl::unexpected(NotAdded{doc_type.error()});

  // Recorded until its parse is queued: an upload of the same bytes meanwhile does not
  // take the pending row for one left behind.
  const orphan_documents::Recording recording(knowledge_base_id, hash);
  auto id =
      insert_document_with_history(db, document_row(source, size, hash, *doc_type, user_id, knowledge_base_id, stored),
                                   {DocumentStatus::Pending, "", seaorm_db::pg::Json("")});
  if (!id) {
    error_at(__LINE__, id.error().debug());
    return tl::unexpected(NotAdded{errors::SyncFolderError{errors::SyncFolderError::Kind::InsertDb, {}}.display(),
                                   id.error().may_pass()});
  }
  TRACE_DEBUG(kTarget, "Creating document history record for ID: {}", *id);
  if (auto pushed = trigger_document_parse(conn, user_id, team_id, *id, knowledge_base_id, stop); !pushed) {
    // The row waits pending without a job: the next attempt queues it (reuse_existing).
    return tl::unexpected(queue_not_answering(pushed.error().display()));
  }
  TRACE_INFO(kTarget, "File upload handling completed successfully with document ID: {}", *id);
  return *id;
}

}  // namespace pipeline_job::task::sync_folder
