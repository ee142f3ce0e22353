#include "pipeline_job/task/parse_document.hpp"
#include "pipeline_job/task/chunk/stage_times.hpp"

#include <filesystem>
#include <system_error>

#include "blocking/pool.hpp"
#include "conf/config.hpp"
#include "pipeline_job/errors.hpp"
#include "pipeline_job/file_holds.hpp"
#include "pipeline_job/task/deleted_document.hpp"
#include "pipeline_job/task/unexpected_error.hpp"
#include "seaorm_db/connection.hpp"
#include "seaorm_db/query/knowledge/documents.hpp"
#include "task/earlier_parse.hpp"
#include "tracing/tracing.hpp"
#include "utils/str.hpp"

namespace pipeline_job::task::parse_document {
namespace {

namespace fs = std::filesystem;
constexpr const char* kTarget = "pipeline_job::task::parse_document";
using seaorm_db::entities::DocumentStatus;
using seaorm_db::query::knowledge::documents::DocumentsQuery;
using DbResult = seaorm_db::query::Result<void>;

fs::path canonical_or_lexical(const fs::path& p) {
  std::error_code ec;
  auto c = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : c;
}

// The rest of `path` after `base` when `base`'s components lead it, after resolving both.
std::optional<fs::path> relative_inside(const fs::path& path, const fs::path& base) {
  if (path.empty() || base.empty()) return std::nullopt;
  const fs::path p = canonical_or_lexical(path), b = canonical_or_lexical(base);
  auto pi = p.begin();
  for (auto bi = b.begin(); bi != b.end(); ++bi, ++pi) {
    if (bi->empty()) continue;  // a trailing separator
    if (pi == p.end() || *pi != *bi) return std::nullopt;
  }
  fs::path rest;
  for (; pi != p.end(); ++pi) rest /= *pi;
  return rest;
}

template <class F>
boost::asio::awaitable<std::invoke_result_t<F>> on_pool(F work) {
  co_return co_await blocking::run(work);
}

boost::asio::awaitable<DbResult> set_status(std::int64_t id, DocumentStatus status, std::optional<std::string> message,
                                            seaorm_db::pg::Json metadata) {
  auto update = [id, status, message = std::move(message), metadata = std::move(metadata)] {
    return DocumentsQuery::update_documents_by_id(seaorm_db::get_db(), id, status, message, metadata);
  };
  co_return co_await on_pool(std::move(update));
}

// The stored content's token count needs the tokenizer, whose first use in a process
// reads it (over half a second). It is read on the pool as soon as the handler is made,
// with the workers, so that the first parse (or the first pasted text or question, which
// count tokens too) does not wait for it.
void load_tokenizer_beside() {
  if (blocking::is_shut_down()) return;
  try {
    boost::asio::post(blocking::executor(), [] { (void)utils::str::qwen3_8b_tokenizer(); });
  } catch (const std::runtime_error&) {
    // the pool has just shut down: the content dump does not follow either
  }
}

seaorm_db::pg::Json error_metadata(const std::string& text) {
  seaorm_db::pg::Json j = seaorm_db::pg::Json::object();
  j["error"] = text;
  return j;
}

boost::asio::awaitable<JobResult> fail_with(std::int64_t id, std::string text, bool may_pass) {
  auto error = co_await handle_unexpected_error(id, std::move(text), may_pass);
  co_return tl::unexpected(std::move(error));
}

boost::asio::awaitable<JobResult> fail_with(std::int64_t id, const seaorm_db::DataBaseErr& error) {
  return fail_with(id, error.display(), error.may_pass());
}

// Local mode: the working file is removed once its content is stored; a file outside
// the upload folder is never touched.
boost::asio::awaitable<DbResult> settle_local_file(std::int64_t id, const std::string& path,
                                                   const std::string& local_file_dir) {
  if (!relative_inside(path, local_file_dir)) {
    TRACE_DEBUG(kTarget, "[pipeline-job] [parse_document] Skipping delete - file not under local_file_dir: {}", path);
    co_return DbResult{};
  }
  TRACE_DEBUG(kTarget, "[pipeline-job] [parse_document] Attempting to delete local file: {}", path);
  // An upload of the same bytes that still relies on the file keeps it until it settles.
  auto remove = [path] {
    std::error_code ec;
    if (!fs::exists(path, ec)) return ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory);
    return file_holds::remove_when_free(path, kTarget);
  };
  if (auto ec = co_await on_pool(std::move(remove))) {
    TRACE_WARN(
        kTarget,
        "[pipeline-job] [parse_document] Failed to delete local file: {}, error: Os {{ code: {}, message: {:?} }}. "
        "This may lead to disk space issues if not cleaned up manually.",
        path, ec.value(), ec.message());
    co_return DbResult{};
  }
  TRACE_INFO(kTarget, "[pipeline-job] [parse_document] Successfully deleted local file: {}", path);
  TRACE_DEBUG(kTarget, "[pipeline-job] [parse_document] Updating document source path to empty for doc_id: {}", id);
  auto clear = [id] { return DocumentsQuery::update_document_tmp_path(seaorm_db::get_db(), id, ""); };
  auto cleared = co_await on_pool(std::move(clear));
  if (cleared)
    TRACE_INFO(kTarget, "[pipeline-job] [parse_document] Successfully cleared source path for doc_id: {}", id);
  co_return cleared;
}

// Server mode: a file below "<local_file_dir>/files" is served as "/static/<rest>".
boost::asio::awaitable<DbResult> settle_server_file(std::int64_t id, const std::string& path,
                                                    const std::string& local_file_dir) {
  TRACE_DEBUG(kTarget, "Converting local file path to static URL path");
  std::string stored = path;
  if (auto rest = relative_inside(path, fs::path(local_file_dir) / "files")) {
    stored = rest->empty() ? "/static" : "/static/" + rest->generic_string();
    TRACE_INFO(kTarget, "Converted path '{}' to static URL '{}'", path, stored);
  } else {
    TRACE_WARN(kTarget, "Could not find expected path prefix, using original path");
  }
  TRACE_INFO(kTarget, "Updating document all path to static URL path: {}", stored);
  auto update = [id, stored] { return DocumentsQuery::update_document_served_path(seaorm_db::get_db(), id, stored); };
  co_return co_await on_pool(std::move(update));
}

// A run again of a parse whose work was done: a document completed or failed since is
// left as it stands; one still waiting for its chunks gets its chunk job again, from the
// stored tree. Nothing when the file is still to be parsed.
boost::asio::awaitable<std::optional<JobResult>> after_earlier_parse(const ParseDoc& job, const ApalisConn& conn) {
  const std::int64_t id = job.identity.knowledge_document_id;
  auto read = [id] { return parsed_before(id); };
  auto earlier = co_await on_pool(std::move(read));
  if (!earlier) {
    auto failed = co_await fail_with(id, earlier.error());
    co_return failed;
  }
  if (!*earlier) co_return std::nullopt;
  const DocumentStatus status = **earlier;
  if (status == DocumentStatus::Completed || status == DocumentStatus::Failed) {
    TRACE_INFO(kTarget, "[pipeline-job] [parse_document] Document {} was parsed before and is {}: it is left so", id,
               seaorm_db::entities::diagnostic_name(status));
    co_return JobResult{};
  }
  TRACE_INFO(kTarget, "[pipeline-job] [parse_document] Document {} was parsed before: its chunk job is sent again", id);
  auto pushed = co_await conn.chunk_doc(ChunkDoc{job.identity, job.parse_type});
  if (!pushed) co_return tl::unexpected(JobError::passing(pushed.error().display()));
  co_return JobResult{};
}

}  // namespace

boost::asio::awaitable<JobResult> parse_document(ParseDoc job, ApalisConn conn, parser::DocAiEngine engine) {
  const std::int64_t id = job.identity.knowledge_document_id;
  const std::int64_t user_id = job.identity.user_id;
  const auto type_name = to_string(job.parse_type);
  TRACE_INFO(
      kTarget,
      "[pipeline-job] [parse_document] Starting parse document task: user_id: {}, document_id: {}, parse_type: {}",
      user_id, id, type_name);
  if (auto gone = co_await deleted_document(id)) co_return tl::unexpected(std::move(*gone));
  if (job.parse_type == DocumentParseType::Create) {
    auto settled = co_await after_earlier_parse(job, conn);
    if (settled) co_return std::move(*settled);
  }
  chunk::StageTimes stages;

  TRACE_INFO(kTarget, "[pipeline-job] [parse_document] Updating document status to processing. doc_id: {}", id);
  DbResult processing;
  {
    chunk::StageTimer timer(&stages.status);
    processing = co_await set_status(id, DocumentStatus::Processing, std::nullopt, seaorm_db::pg::Json::object());
  }
  if (auto& r = processing; !r) {
    TRACE_ERROR(kTarget, "[pipeline-job] [parse_document] Failed to update document status. doc_id: {}, error: {}", id,
                r.error().debug());
    co_return co_await fail_with(id, r.error());
  }

  TRACE_INFO(kTarget, "[pipeline-job] [parse_document] Getting document content. doc_id: {}, parse_type: {}", id,
             type_name);
  tl::expected<std::pair<std::string, parser::ParsedTree>, parser::ParseError> content;
  {
    chunk::StageTimer timer(&stages.parse);
    content = co_await get_doc_content(id, job.parse_type, engine);
  }
  if (!content) {
    // The failure has its one line already, where the file and the cause were at hand.
    TRACE_DEBUG(kTarget, "[pipeline-job] [parse_document] Failed to get document content. doc_id: {}, error: {}", id,
                content.error().message);
    // The stored status says why: the job's own text, then the cause. A reader's verdict
    // on the file ends the job; a document service that may come back is tried again.
    auto ended = co_await end_document_job(id, errors::ParseDocErr{id}.display() + ": " + content.error().message,
                                           content.error().may_pass);
    co_return tl::unexpected(std::move(ended));
  }
  auto& [path, parsed] = *content;

  std::optional<chunk::StageTimer> rows_timer(std::in_place, &stages.rows);
  if (job.parse_type == DocumentParseType::Create) {
    auto outline = [path = path, user_id, id] { return dump_doc_outline(path, user_id, id); };
    if (auto r = co_await on_pool(std::move(outline)); !r) {
      TRACE_ERROR(kTarget, "[pipeline-job] [parse_document] Failed to dump document outline. doc_id: {}, error: {}", id,
                  r.error());
      auto noted = co_await set_status(id, DocumentStatus::Processing, std::nullopt,
                                       error_metadata("error from dump_doc_outline"));
      if (!noted) {
        TRACE_ERROR(kTarget, "[pipeline-job] [parse_document] Failed to update document status. doc_id: {}, error: {}",
                    id, noted.error().debug());
        co_return co_await fail_with(id, noted.error());
      }
    }
  }

  if (tracing::enabled(spdlog::level::trace, kTarget))
    if (const auto* tree = std::get_if<nlohmann::json>(&parsed))
      TRACE_EVENT(spdlog::level::trace, kTarget, "[pipeline-job] [parse_document] Document content: {}", tree->dump());
  auto store = [id, &parsed, type = job.parse_type] { return dump_doc_content(id, parsed, type); };
  if (auto r = co_await on_pool(std::move(store)); !r) {
    TRACE_ERROR(kTarget, "[pipeline-job] [parse_document] Failed to dump document content. doc_id: {}, error: {}", id,
                r.error().text);
    // The database away (a session ended under the write): the run again stores it.
    if (r.error().may_pass) {
      auto ended = co_await end_document_job(id, r.error().text, true);
      co_return tl::unexpected(std::move(ended));
    }
    auto noted = co_await set_status(id, DocumentStatus::Failed, r.error().text,
                                     error_metadata("error from dump_doc_content"));
    if (!noted) co_return co_await fail_with(id, noted.error());
    co_return JobResult{};
  }

  rows_timer.reset();

  TRACE_INFO(kTarget, "[pipeline-job] [parse_document] Sending chunk document task. doc_id: {}", id);
  tl::expected<void, QueueError> pushed;
  {
    chunk::StageTimer timer(&stages.push);
    pushed = co_await conn.chunk_doc(ChunkDoc{job.identity, job.parse_type});
  }
  // The queue that refused the chunk job may take it on the next run.
  if (!pushed) co_return tl::unexpected(JobError::passing(pushed.error().display()));
  // The working file is settled only once the chunk job is queued: until then a retry
  // parses it again. With the chunk job on its way, a failed path update is only logged.
  const auto config = conf::config();
  rows_timer.emplace(&stages.rows);
  // Each arm awaited into the named result: GCC 12 destroys the temporary of the arm not
  // taken of a conditional expression that awaits in both, freeing an error text twice.
  DbResult settled;
  if (config->mode == conf::Mode::Local) settled = co_await settle_local_file(id, path, config->local_file_dir);
  else settled = co_await settle_server_file(id, path, config->local_file_dir);
  rows_timer.reset();
  if (!settled)
    TRACE_ERROR(kTarget, "[pipeline-job] [parse_document] Failed to update document paths. doc_id: {}, error: {}", id,
                settled.error().display());
  TRACE_INFO(kTarget, "{}", stages.line("parse_document", id));
  TRACE_INFO(kTarget, "[pipeline-job] [parse_document] Successfully completed parse document task. doc_id: {}", id);
  co_return JobResult{};
}

std::function<boost::asio::awaitable<JobResult>(ParseDoc, ApalisConn)> handler(parser::DocAiEngine engine) {
  load_tokenizer_beside();
  return [engine = std::move(engine)](ParseDoc job, ApalisConn conn) {
    return parse_document(std::move(job), std::move(conn), engine);
  };
}

}  // namespace pipeline_job::task::parse_document
