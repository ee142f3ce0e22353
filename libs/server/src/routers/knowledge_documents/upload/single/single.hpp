#pragma once
// Adding one document to a knowledge base: the upload parameters, their errors, and the
// roads a file or a queued text takes. Private to the knowledge-document route group.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "chunk_splitter/chunker.hpp"
#include "pipeline_job/apalis.hpp"
#include "seaorm_db/entities/sea_orm_active_enums.hpp"
#include "seaorm_db/pool.hpp"
#include "seaorm_db/query/knowledge/documents.hpp"
#include "server/middlewares/auth.hpp"
#include "server/openapi.hpp"
#include "server/response.hpp"

namespace server::routers::knowledge_documents::upload::single {

using seaorm_db::entities::DocumentPurpose;
using seaorm_db::query::knowledge::documents::DocumentDetails;

// What is uploaded: the file beside the parameters, a web page, or a text.
struct FileUpload {};
struct UrlUpload {
  std::optional<std::string> title;
  std::string url;
  std::optional<std::string> description;
};
struct TextUpload {
  std::optional<std::string> title;
  std::string content;
  std::optional<std::string> description;
  std::optional<std::string> section_name;
};
using UploadType = std::variant<FileUpload, UrlUpload, TextUpload>;

// "File", or the variant name with its members: Url { title: Some("t"), url: "u", ... }.
std::string debug_text(const UploadType& type);

struct UploadRequest {
  std::string team_id;
  std::optional<std::string> knowledge_base_id;
  std::vector<DocumentPurpose> document_purpose;
  std::vector<std::string> tags;
  UploadType upload_type;
  std::optional<std::string> source_path;  // absent key: ""; null: none
  std::optional<bool> vector_only;
  std::optional<chunk_splitter::ChunkSplitterType> chunk_splitter;
  std::optional<bool> is_async;

  // One JSON object; refusals carry the reader's message and " at line L column C"
  // (500, as the form's other refusals), or name a text holding a NUL character (400).
  static tl::expected<UploadRequest, RespError> read(std::string_view json_text);
  static OpenApiJson schema();
  static OpenApiJson upload_type_schema();
};

class UploadError {
 public:
  enum class Kind {
    FormKey,
    FormDeserialize,
    FileParse,
    FileName,
    Request,
    CreateFile,
    InsertDb,
    SendParse,
    Parse,
    DocumentNotFound
  };
  explicit UploadError(Kind kind, std::string text = {}) : kind_(kind), text_(std::move(text)) {}
  Kind kind() const { return kind_; }
  std::string display() const;
  // 400 for what the caller's form or parameters hold (no name, no file, unreadable
  // parameters), 404 for a document gone meanwhile, else 500.
  http::status status() const;
  RespError reply() const { return RespError(status(), display()); }

 private:
  Kind kind_;
  std::string text_;
};

// A file as it came with the request: its name as sent and its bytes.
struct UploadedFile {
  std::string name;
  std::string bytes;
};

// Everything a road needs besides the request.
struct UploadContext {
  AuthenticatedUser user;
  seaorm_db::DatabaseConnection db;
  std::optional<pipeline_job::ApalisConn> queue;
};

// What a road stored: the document's id, and its details when the road has read them
// already (the dispatcher reads them otherwise).
struct StoredDocument {
  StoredDocument(std::int64_t document_id) : id(document_id) {}  // NOLINT: a road's plain id converts
  std::int64_t id;
  std::optional<DocumentDetails> details;
};

// Why a road ended without a document: a failure's text, which the dispatcher answers with
// status 500, the caller's refusal (a road that checks access in its own first step), or a
// request or file refused, answered with its own status and the cause.
struct RoadStop {
  RoadStop(std::string failure) : text(std::move(failure)) {}  // NOLINT: a road's plain text converts
  RoadStop(const UploadError& error) : text(error.display()), status(error.status()) {}  // NOLINT: likewise
  static RoadStop refused() {
    RoadStop stop{std::string()};
    stop.denied = true;
    return stop;
  }
  static RoadStop rejected(http::status status, std::string cause) {
    RoadStop stop{std::move(cause)};
    stop.status = status;
    return stop;
  }
  // A file refused for what it holds (it is empty or damaged, it cannot be converted, it
  // has no text): the caller's to mend, answered 400 with the cause.
  static RoadStop of_file(std::string cause) { return rejected(http::status::bad_request, std::move(cause)); }
  // The same stop with what only the log is told (server paths, the system's own error).
  RoadStop because(std::string detail) && {
    cause = std::move(detail);
    return std::move(*this);
  }
  std::string text;
  bool denied = false;
  std::optional<http::status> status;
  std::string cause;
};
using RoadResult = tl::expected<StoredDocument, RoadStop>;

// Stores the file, records the document with its first history row and queues its parse
// job; the id of an already stored copy of the same bytes comes back instead.
boost::asio::awaitable<RoadResult> handle_file(const UploadRequest& request, const UploadContext& ctx,
                                               std::optional<UploadedFile> file, std::int64_t knowledge_base_id,
                                               std::int64_t team_id);

// A JSON upload asked to run later: it goes to the queued-text road, which checks the
// caller's access in its own first step instead of before the roads branch.
bool is_queued_text(const UploadRequest& request);

// Records a pending text document and queues its chunk-text job, after checking in the same
// step that the caller may add to the knowledge base (a paste of many texts makes its calls
// one after another, and each hand-over to the blocking pool is a wait of its own).
boost::asio::awaitable<RoadResult> create_async_document_and_queue_job(const UploadRequest& request,
                                                                       const UploadContext& ctx,
                                                                       std::int64_t knowledge_base_id,
                                                                       std::int64_t team_id);

// The dispatcher behind both upload routes; the reply's data is the document's details.
boost::asio::awaitable<response::HandlerResult<nlohmann::ordered_json>> process_upload(
    std::optional<UploadRequest> request, std::optional<UploadedFile> file, UploadContext ctx);

}  // namespace server::routers::knowledge_documents::upload::single
