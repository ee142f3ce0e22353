#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "blocking/pool.hpp"
#include "conf/config.hpp"
#include "document_rows.hpp"
#include "file_writes.hpp"
#include "office_copy.hpp"
#include "pipeline_job/file_holds.hpp"
#include "pipeline_job/stored_files.hpp"
#include "pipeline_job/task/orphan_documents.hpp"
#include "pipeline_job/task/file_refusal.hpp"
#include "process_again.hpp"
#include "seaorm_db/protocol/knowledge_documents.hpp"
#include "seaorm_db/unique_violation.hpp"
#include "server/disk_full.hpp"
#include "single.hpp"
#include "tracing/tracing.hpp"
#include "utils/convert_to.hpp"
#include "utils/pdf_text.hpp"
#include "utils/str.hpp"
#include "utils/utf8.hpp"

namespace server::routers::knowledge_documents::upload::single {
namespace {

namespace fs = std::filesystem;
namespace kd = seaorm_db::protocol::knowledge_documents;
using seaorm_db::entities::DocumentStatus;
using seaorm_db::query::knowledge::documents::DocumentsQuery;

constexpr const char* kTarget = "server::routers::knowledge_documents::upload::single";
constexpr int kPushRetries = 3;

struct Stored {
  std::int64_t id = 0;
  bool is_new = false;     // its parse job is to be queued
  bool made_here = false;  // this upload wrote its row
  // A new document's content is being recorded until its parse job is queued.
  std::shared_ptr<pipeline_job::task::orphan_documents::Recording> recording = nullptr;
  std::optional<DocumentDetails> details = std::nullopt;  // read for a document that was there
};

bool out_of_room(const std::error_code& ec) {
  return ec == std::errc::no_space_on_device || ec.value() == EDQUOT;
}

// The files an upload used, removed again (with the folders they leave empty) unless the
// upload ends with its rows written: a refused or failed upload keeps nothing of its own.
// Made before the upload's holds and so ended after them: by then a concurrent caller of
// the same bytes has recorded its row or holds the files still, and either keeps them.
class UsedFiles {
 public:
  UsedFiles(const seaorm_db::DatabaseConnection& db, std::int64_t knowledge_base_id, std::string hash)
      : db_(db), content_{knowledge_base_id, std::move(hash)} {}
  UsedFiles(const UsedFiles&) = delete;
  UsedFiles& operator=(const UsedFiles&) = delete;
  ~UsedFiles() {
    if (!answered_elsewhere_) {
      pipeline_job::stored_files::remove_unrecorded(db_, content_, used_, kTarget);
      return;
    }
    // Another document of these bytes names other files: the ones this upload made go.
    for (const auto& path : written_)
      if (auto ec = pipeline_job::file_holds::remove_when_free(path, kTarget))
        TRACE_WARN(kTarget, "Failed to remove {} of a repeated upload: {}", path.string(), ec.message());
  }
  void add(fs::path path, bool written_here) {
    if (written_here) written_.push_back(path);
    used_.push_back(std::move(path));
  }
  void keep() {
    used_.clear();
    written_.clear();
  }
  // The upload is answered with another caller's document, whose row names its own files.
  void answered_elsewhere() { answered_elsewhere_ = true; }

 private:
  const seaorm_db::DatabaseConnection& db_;
  pipeline_job::stored_files::StoredDocument content_;
  std::vector<fs::path> used_;
  std::vector<fs::path> written_;
  bool answered_elsewhere_ = false;
};

// Slides without text would be read as blank pages, as a scan is; the owner is told
// what the presentation lacks instead.
bool holds_no_text(const fs::path& pdf) {
  auto text = utils::pdf::text_of_file(pdf.string());
  return text && utils::utf8::is_blank(*text);
}

RoadStop refused(const pipeline_job::task::file_refusal::Refusal& why) {
  using Kind = pipeline_job::task::file_refusal::Refusal::Kind;
  return why.kind == Kind::TooLarge ? RoadStop::rejected(http::status::payload_too_large, why.message)
                                    : RoadStop::of_file(why.message);
}

// The file this upload stores, as the document's row records it.
struct FileRecord {
  std::string title;
  seaorm_db::entities::DocumentType doc_type{};
  std::optional<std::string> source_path;
  std::string working_file;
};

seaorm_db::DbErr driver_error(const seaorm_db::DataBaseErr& error) {
  const seaorm_db::DbErr* driver = error.db();
  return driver ? *driver : seaorm_db::DbErr::custom(error.debug());
}

// A failed document's row made ready for its parse again, in one transaction: it becomes
// the file of this upload (the same bytes may come under another name and kind, and are
// read as that) and its status pending (with a history row), as a new upload's. False
// when the document was deleted meanwhile.
tl::expected<bool, std::string> reopen_failed(const seaorm_db::DatabaseConnection& db, std::int64_t id,
                                              const FileRecord& file) {
  auto reopened = db.transaction<bool>([&](seaorm_db::Session& tx) -> tl::expected<bool, seaorm_db::DbErr> {
    auto taken = DocumentsQuery::update_file_by_id(tx, id, file.title, file.doc_type, file.source_path,
                                                   file.working_file);
    if (!taken) return tl::unexpected(driver_error(taken.error()));
    if (!*taken) return false;
    auto pending = DocumentsQuery::update_documents_by_id(tx, id, DocumentStatus::Pending, "", seaorm_db::pg::Json(""));
    if (!pending) return tl::unexpected(driver_error(pending.error()));
    return true;
  });
  if (!reopened) return tl::unexpected(reopened.error().display());
  return *reopened;
}

// What one round of the road ends with: the document, or none when a document this
// round relied on was deleted meanwhile (its files with it), so that the bytes are
// stored anew.
using Round = tl::expected<std::optional<Stored>, RoadStop>;
constexpr int kStoreRounds = 4;

// The blocking part of the road: everything up to the committed rows.
Round store_and_record(const UploadRequest& request, const UploadContext& ctx,
                                                const UploadedFile& file, std::int64_t knowledge_base_id) {
  const auto cfg = conf::config();
  const std::int64_t user_id = ctx.user.user_id;
  TRACE_INFO(kTarget, "Starting file upload handling for user: {}, knowledge base: {}", user_id, knowledge_base_id);
  TRACE_INFO(kTarget, "Processing file upload: {}, File Size {}", file.name, file.bytes.size());
  const fs::path final_component = fs::path(file.name).filename();
  if (final_component.empty() || final_component == "." || final_component == "..") {
    return tl::unexpected(UploadError(UploadError::Kind::FileName));
  }
  // The stored copy keeps the name, and no file system holds a longer one.
  if (final_component.native().size() > NAME_MAX) {
    return tl::unexpected(RoadStop::rejected(
        http::status::bad_request, UploadError(UploadError::Kind::CreateFile).display() +
                                       ": the file name is longer than " + std::to_string(NAME_MAX) + " bytes"));
  }
  const std::string hash = utils::str::md5sum(file.bytes);
  TRACE_DEBUG(kTarget, "File MD5 hash: {}", hash);
  const std::string subtype = kd::subtype_of(final_component);
  TRACE_DEBUG(kTarget, "Detected file type: {}", subtype);
  // A type that cannot be a document is refused before anything is stored.
  auto doc_type = kd::document_type(subtype);
  if (!doc_type) return tl::unexpected(RoadStop::rejected(http::status::bad_request, doc_type.error()));
  // So is a text whose content could never be stored: its conversion and parse would take
  // minutes before the database refused it.
  // A text is decoded once, for its bounds and its conversion.
  std::optional<utils::charset::DecodedText> text;
  if (pipeline_job::task::file_refusal::is_office_text(subtype)) text = utils::charset::decode_text_file(file.bytes);
  if (auto why = text ? pipeline_job::task::file_refusal::of_text(subtype, *text) : std::nullopt) {
    TRACE_WARN(kTarget, "Refusing {}: {}", file.name, why->message);
    return tl::unexpected(refused(*why));
  }

  const bool local = cfg->mode == conf::Mode::Local;
  const fs::path base = fs::path(cfg->local_file_dir) / (local ? "tmp" : "files") / std::to_string(user_id) /
                        std::to_string(knowledge_base_id);
  // A folder per content digest: other bytes under the same name never meet this file.
  const fs::path folder = base / subtype / hash;
  std::error_code ec;
  fs::create_directories(folder, ec);
  TRACE_INFO(kTarget, "Created target directory: {}", folder.string());
  // The files folder's disk, when full, is named to the caller (the database's is below).
  const auto disk_full = [&cfg] {
    return RoadStop::rejected(http::status::insufficient_storage, server::disk_full_text(cfg->local_file_dir));
  };
  if (out_of_room(ec))
    return tl::unexpected(disk_full().because("cannot create " + folder.string() + ": " + ec.message()));
  const fs::path path = folder / final_component;
  TRACE_INFO(kTarget, "Target file path: {}", path.string());

  TRACE_INFO(kTarget, "Checking for existing file with hash: {} in knowledge base: {}", hash, knowledge_base_id);
  auto existing = DocumentsQuery::select_by_hash_md5(ctx.db, hash, knowledge_base_id);
  if (!existing) return tl::unexpected(existing.error().display());
  TRACE_DEBUG(kTarget, "document_info length: {}", existing->size());
  // A document of these bytes that failed or was left without a job is parsed again from
  // this upload's copy (the cause may have been mended since), and so is a completed one
  // whose points are gone; any other is answered as it stands.
  std::optional<std::int64_t> failed_before;
  std::shared_ptr<pipeline_job::task::orphan_documents::Recording> recording;
  if (!existing->empty()) {
    const auto& found = existing->front();
    TRACE_INFO(kTarget, "Found existing file with hash: {}", hash);
    if (auto merged = merge_purposes(ctx.db, request, found); !merged) return tl::unexpected(merged.error());
    TRACE_INFO(kTarget, "Found existing document with ID: {}", found.id);
    auto again = process_again(ctx, found, hash);
    if (!again) return tl::unexpected(again.error());
    using Kind = pipeline_job::task::orphan_documents::Verdict::Kind;
    if (again->verdict.kind == Kind::Refused) return tl::unexpected(UploadError(UploadError::Kind::SendParse));
    if (again->verdict.kind == Kind::Stands) return Stored{found.id, false};
    TRACE_INFO(kTarget, "Document {} {}; parsing it again", found.id, again->reason);
    failed_before = found.id;
    recording = std::move(again->verdict.recording);
  } else {
    recording = std::make_shared<pipeline_job::task::orphan_documents::Recording>(knowledge_base_id, hash);
  }

  TRACE_INFO(kTarget, "Creating new file: {}", path.string());
  UsedFiles used(ctx.db, knowledge_base_id, hash);
  // Held from before it is looked for until this round ends: a concurrent caller of the
  // same bytes that removes its own copy, or a deletion of their earlier document, leaves
  // it to this one.
  const pipeline_job::file_holds::Hold stored_hold(path);
  std::optional<pipeline_job::file_holds::Hold> converted_hold;
  auto written = write_new_file(path, file.bytes);
  if (!written && written.error() == std::errc::no_such_file_or_directory) return std::nullopt;
  if (!written) {
    std::string cause = "cannot write " + path.string() + ": " + written.error().message();
    if (out_of_room(written.error())) return tl::unexpected(disk_full().because(std::move(cause)));
    return tl::unexpected(RoadStop(UploadError(UploadError::Kind::CreateFile).display()).because(std::move(cause)));
  }
  used.add(path, *written);
  // An archive that would inflate without bound, or an Office document that is empty,
  // locked or damaged, is neither converted nor handed to a document service: the caller
  // is told why, and the file is removed again.
  if (auto why = pipeline_job::task::file_refusal::of_file(path, subtype, file.bytes))
    return tl::unexpected(refused(*why));

  TRACE_INFO(kTarget, "Checking if file conversion needed for type: {}", subtype);
  fs::path final_path = path;
  if (kd::need_convert(subtype)) {
    const fs::path converted = base / "converted_from_lib_office" / hash;
    fs::create_directories(converted, ec);
    const bool xlsx = kd::is_csv(subtype);
    TRACE_INFO(kTarget, "Converting {} to {} format", subtype, xlsx ? "XLSX" : "PDF");
    final_path = converted / final_component;
    final_path.replace_extension(xlsx ? "xlsx" : "pdf");
    TRACE_INFO(kTarget, "{} conversion target path: {}", xlsx ? "XLSX" : "PDF", final_path.string());
    converted_hold.emplace(final_path);
    auto made = convert_copy(file.bytes, final_component, final_path, xlsx, text ? &*text : nullptr);
    if (!made && made.error().cause == std::errc::no_such_file_or_directory) return std::nullopt;
    if (!made && made.error().cause) {
      std::string cause = "cannot convert in " + converted.string() + ": " + made.error().cause.message();
      if (out_of_room(made.error().cause)) return tl::unexpected(disk_full().because(std::move(cause)));
      return tl::unexpected(RoadStop(UploadError(UploadError::Kind::CreateFile).display()).because(std::move(cause)));
    }
    if (!made) return tl::unexpected(conversion_stop(made.error()));
    used.add(final_path, *made);
    if (*doc_type == seaorm_db::entities::DocumentType::Presentation && holds_no_text(final_path))
      return tl::unexpected(
          RoadStop::of_file("The presentation holds no text: its slides are blank or hold only pictures"));
    if (local)
      if (auto removed = pipeline_job::file_holds::remove_when_free(path, kTarget))
        TRACE_WARN(kTarget, "Failed to clean up original file: {}", removed.message());
  }
  if (!fs::exists(final_path, ec))
    return tl::unexpected(RoadStop("File not found at specified path").because("no file at " + final_path.string()));
  std::optional<std::string> source_path =
      local ? request.source_path : std::optional<std::string>(final_path.string());

  if (failed_before) {
    auto reopened = reopen_failed(ctx.db, *failed_before, {file.name, *doc_type, source_path, final_path.string()});
    if (!reopened)
      return tl::unexpected(RoadStop(UploadError(UploadError::Kind::InsertDb).display()).because(reopened.error()));
    if (!*reopened) return std::nullopt;
    used.keep();
    return Stored{*failed_before, true, false, std::move(recording)};
  }

  TRACE_INFO(kTarget, "Creating database record for document");
  DocumentRow row;
  row.knowledge_base_id = knowledge_base_id;
  row.title = file.name;
  row.source_path = source_path;
  row.source_type = seaorm_db::entities::DocumentSource::FileUpload;
  row.doc_type = *doc_type;
  row.purposes = request.document_purpose;
  row.metadata = seaorm_db::pg::Json("");
  row.file_size = std::optional<std::int64_t>(static_cast<std::int64_t>(file.bytes.size()));
  row.hash_md5 = std::optional<std::string>(hash);
  row.tags = std::optional<std::vector<std::string>>(request.tags);
  row.created_by_user_id = user_id;
  row.tmp_path = std::optional<std::string>(final_path.string());
  auto id = insert_document_with_history(ctx.db, row, {DocumentStatus::Pending, "", seaorm_db::pg::Json("")});
  if (!id) {
    // A concurrent upload of the same bytes recorded them first: this one is answered as a
    // repeated upload, and keeps only the files that document names (same name, same paths).
    auto first = recorded_first(ctx.db, request, id.error(), hash, knowledge_base_id);
    if (!first) return tl::unexpected(first.error());
    if (*first) {
      used.answered_elsewhere();
      if ((*first)->tmp_path == std::optional<std::string>(final_path.string())) used.keep();
      if (!pipeline_job::task::orphan_documents::join(knowledge_base_id, hash))
        return tl::unexpected(UploadError(UploadError::Kind::SendParse));
      return Stored{(*first)->id, false};
    }
    if (seaorm_db::is_unique_violation(id.error(), "uq_hash_md5_kb_id")) return std::nullopt;
    return tl::unexpected(insert_refused(id.error()).because(id.error().debug()));
  }
  // The document and its history row are written in one transaction.
  TRACE_DEBUG(kTarget, "Creating document history record for ID: {}", *id);
  used.keep();
  return Stored{*id, true, true, std::move(recording)};
}

// The document is read as this round left it: one deleted meanwhile (a document of these
// bytes that this upload found, or parsed again under its id) sends the bytes round again,
// to be stored anew.
tl::expected<Stored, RoadStop> store_in_rounds(const UploadRequest& request, const UploadContext& ctx,
                                               const UploadedFile& file, std::int64_t knowledge_base_id) {
  for (int round = 1;; ++round) {
    auto stored = store_and_record(request, ctx, file, knowledge_base_id);
    if (!stored) return tl::unexpected(stored.error());
    if (*stored) {
      // A failed read is left to the dispatcher, which reads the row once more.
      auto details = DocumentsQuery::select_details_by_ids(ctx.db, {(*stored)->id});
      if (!details || !details->empty()) {
        if (details) (*stored)->details = std::move(details->front());
        return **stored;
      }
    }
    TRACE_INFO(kTarget, "The document of these bytes was deleted while they were stored; storing them anew");
    if (round == kStoreRounds) return tl::unexpected(UploadError(UploadError::Kind::InsertDb).display());
  }
}

// Not a coroutine: the file moves straight into the work handed to the pool (g++ 12
// mishandles coroutine parameters and locals that such work captures).
boost::asio::awaitable<tl::expected<Stored, RoadStop>> store_file(const UploadRequest& request,
                                                                  const UploadContext& ctx, UploadedFile file,
                                                                  std::int64_t knowledge_base_id) {
  auto work = [req = &request, context = &ctx, file = std::move(file), knowledge_base_id] {
    return store_in_rounds(*req, *context, file, knowledge_base_id);
  };
  return blocking::run(work);
}

}  // namespace

boost::asio::awaitable<RoadResult> handle_file(const UploadRequest& request, const UploadContext& ctx,
                                               std::optional<UploadedFile> file, std::int64_t knowledge_base_id,
                                               std::int64_t team_id) {
  if (!file) co_return tl::unexpected(UploadError(UploadError::Kind::FileParse));
  // Calls whose arguments hold owned values are made outside the co_await: g++ 12 may
  // destroy temporaries of a co_await expression twice.
  auto storing = store_file(request, ctx, std::move(*file), knowledge_base_id);
  auto stored = co_await std::move(storing);
  if (!stored) co_return tl::unexpected(stored.error());
  StoredDocument document(stored->id);
  document.details = std::move(stored->details);
  if (!stored->is_new) co_return document;

  const std::int64_t id = stored->id;
  TRACE_INFO(kTarget, "Queuing parse task for document ID: {}", id);
  pipeline_job::task::ParseDoc job{{ctx.user.user_id, team_id, knowledge_base_id, id},
                                   pipeline_job::task::DocumentParseType::Create};
  auto pushed = co_await push_with_retries(ctx, job, kPushRetries);
  if (!pushed) {
    co_await settle_refused(ctx.db, id, stored->made_here, stored->recording.get(), pushed.error());
    co_return tl::unexpected(UploadError(UploadError::Kind::SendParse).display());
  }
  TRACE_INFO(kTarget, "File upload handling completed successfully with document ID: {}", id);
  co_return document;
}

}  // namespace server::routers::knowledge_documents::upload::single
