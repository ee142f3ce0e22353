#include <filesystem>

#include "blocking/pool.hpp"
#include "conf/config.hpp"
#include "pipeline_job/storable_text.hpp"
#include "pipeline_job/task/left_out_slides.hpp"
#include "pipeline_job/task/parse_document.hpp"
#include "pipeline_job/task/unexpected_error.hpp"
#include "seaorm_db/connection.hpp"
#include "seaorm_db/query/knowledge/documents.hpp"
#include "tracing/tracing.hpp"
#include "utils/debug_text.hpp"
#include "utils/mask_secrets.hpp"

namespace pipeline_job::task::parse_document {
namespace {

constexpr const char* kTarget = "pipeline_job::task::parse_document";
using seaorm_db::query::knowledge::documents::DocumentsQuery;

struct ContentFailure {
  std::string message;
  bool from_database = false;  // goes through handle_unexpected_error
  bool may_pass = false;
};
using Content = std::pair<std::string, parser::ParsedTree>;

// A reader's error as the document's owner may see it: credentials masked, the stored
// file named by its name alone rather than by where it lies on the server, and storable
// (a document service's message may hold anything).
std::string shown_cause(std::string text, const std::string& path) {
  if (!path.empty()) {
    const std::string name = std::filesystem::path(path).filename().string();
    for (auto at = text.find(path); at != std::string::npos; at = text.find(path, at + name.size()))
      text.replace(at, path.size(), name);
  }
  return storable_text(::utils::mask_secrets(text));
}

tl::expected<Content, ContentFailure> content_of_update(std::int64_t id) {
  TRACE_INFO(kTarget, "[pipeline-job] [get_doc_content] Handling update - fetching existing content. doc_id: {}", id);
  auto row = DocumentsQuery::select_document_content_by_id(seaorm_db::get_db(), id);
  if (!row) return tl::unexpected(ContentFailure{row.error().display(), true, row.error().may_pass()});
  TRACE_INFO(kTarget, "[pipeline-job] [get_doc_content] Retrieved document content from database. doc_id: {}", id);
  const auto& key = conf::config()->fendrel_resp_metadata_key;
  if (row->metadata.is_object())
    if (auto it = row->metadata.find(key); it != row->metadata.end())
      return Content{row->tmp_path.value_or(""), parser::ParsedTree(nlohmann::json(*it))};
  TRACE_ERROR(kTarget, "[pipeline-job] [get_doc_content] Failed to get parsed content from metadata. doc_id: {}", id);
  return tl::unexpected(ContentFailure{"Failed to get document content from metadata.", false});
}

// A slide lost on the way to the PDF copy is a blank page there: the package tells it,
// and its line joins the parse's warnings, which the completed document says.
void say_left_out_slides(const seaorm_db::query::knowledge::documents::DocInfo& info, parser::ParsedTree& parsed) {
  auto* tree = std::get_if<nlohmann::json>(&parsed);
  if (!tree || !tree->is_object()) return;
  for (auto& line : left_out_slides::of_document(info)) {
    TRACE_WARN(kTarget, "[pipeline-job] [get_doc_content] {}: {}", utils::debug_text::quote(info.title), line);
    (*tree)["warnings"].push_back(std::move(line));
  }
}

tl::expected<Content, ContentFailure> content_of_create(std::int64_t id, const parser::DocAiEngine& engine,
                                                        std::stop_token stop) {
  using seaorm_db::entities::DocumentStatus;
  TRACE_INFO(kTarget, "[pipeline-job] [get_doc_content] Handling create - parsing new content. doc_id: {}", id);
  const auto& db = seaorm_db::get_db();
  auto info = DocumentsQuery::select_doc_info_by_id(db, id);
  if (!info) return tl::unexpected(ContentFailure{info.error().display(), true, info.error().may_pass()});
  TRACE_INFO(kTarget, "[pipeline-job] [get_doc_content] Retrieved document info. doc_id: {}, doc_type: {}", id,
             seaorm_db::entities::diagnostic_name(info->doc_type));
  const std::string path = info->tmp_path.value_or("");
  auto parser = parser::get_parser(info->doc_type, engine);
  parser::ParsedTreeResult parsed =
      parser ? parser->parse_tree(path, std::move(stop)) : parser::ParsedTreeResult(tl::unexpected(parser.error()));
  if (parsed) {
    TRACE_INFO(kTarget, "[pipeline-job] [get_doc_content] Successfully parsed document. doc_id: {}", id);
    say_left_out_slides(*info, *parsed);
    return Content{path, std::move(*parsed)};
  }
  const std::string cause = shown_cause(parsed.error().message, path);
  // The one line of a file the readers refuse (damaged, protected, of no text...): its
  // document, its name and the cause, as a warning: the file, not the program, is at
  // fault, and the document's status tells its owner. Faults of a service or of the
  // database are logged as errors where they happen.
  TRACE_WARN(kTarget, "[pipeline-job] [get_doc_content] Failed to parse document. doc_id: {}, file: {}, error: {}", id,
             utils::debug_text::quote(std::filesystem::path(path).filename().string()), cause);
  seaorm_db::pg::Json metadata = {{"error", "error from parse"}};
  if (auto r = DocumentsQuery::update_documents_by_id(db, id, DocumentStatus::Failed, cause, metadata); !r)
    return tl::unexpected(ContentFailure{r.error().display(), true, r.error().may_pass()});
  return tl::unexpected(ContentFailure{cause, false, parsed.error().may_pass});
}

}  // namespace

boost::asio::awaitable<tl::expected<std::pair<std::string, parser::ParsedTree>, parser::ParseError>> get_doc_content(
    std::int64_t id, DocumentParseType parse_type, const parser::DocAiEngine& engine) {
  TRACE_INFO(kTarget, "[pipeline-job] [get_doc_content] Starting content retrieval. doc_id: {}, parse_type: {}", id,
             to_string(parse_type));
  // The parse ends its waits on the document-AI service when the job is cancelled (its
  // time-out, shutdown).
  auto work = [id, parse_type, engine](std::stop_token stop) {
    return parse_type == DocumentParseType::Update ? content_of_update(id) : content_of_create(id, engine, stop);
  };
  auto content = co_await blocking::run_stoppable(work);
  if (content) co_return std::move(*content);
  const ContentFailure failure = std::move(content.error());
  if (failure.from_database) (void)co_await handle_unexpected_error(id, failure.message, failure.may_pass);
  co_return tl::unexpected(parser::ParseError(failure.message, failure.may_pass));
}

}  // namespace pipeline_job::task::parse_document
