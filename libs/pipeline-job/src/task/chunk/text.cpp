/*
 * Runs the text job from a pasted text or a web page to a completed document. chunk_text guards
 * the attempt against deleted documents and records failures, while run_attempt prepares the
 * content, starts the document row's write in the background and hands over to process_chunks.
 * That splits the text, writes the points and then completes the document in the database. The
 * background write and the point writing meet in a shared purposes source, which waits for the
 * write and gives its result to each caller. Blocking work goes to a pool, so the coroutines do
 * not hold their executor.
 */
#include "pipeline_job/task/chunk/text.hpp"

#include "blocking/job.hpp"
#include "blocking/pool.hpp"
#include "conf/config.hpp"
#include "model_hub/sparse.hpp"
#include "pipeline_job/task/chunk/points.hpp"
#include "pipeline_job/task/chunk/text_provider.hpp"
#include "pipeline_job/task/deleted_document.hpp"
#include "pipeline_job/task/unexpected_error.hpp"
#include "seaorm_db/connection.hpp"
#include "tracing/tracing.hpp"
#include "utils/utf8.hpp"

namespace pipeline_job::task::chunk::text {
namespace {

constexpr const char* kTarget = "pipeline_job::task::chunk::text";
using Kind = ChunkTextErr::Kind;

// Callers pass a named error: temporaries inside a co_await expression are unsafe here.
boost::asio::awaitable<JobResult> fail_with(std::int64_t id, const ChunkTextErr& error) {
  std::string text = error.display();
  auto failed = co_await handle_unexpected_error(id, std::move(text), error.may_pass);
  co_return tl::unexpected(std::move(failed));
}

// A single chunk is logged once, as the first; the second line appears from two chunks on.
void log_chunk_samples(const std::vector<std::string>& chunks) {
  if (chunks.empty()) return;
  TRACE_DEBUG(kTarget, "[pipeline-job] [chunk_text] First chunk preview (max 100 chars): {}",
              utils::utf8::prefix(chunks.front(), 100));
  if (chunks.size() > 1)
    TRACE_DEBUG(kTarget, "[pipeline-job] [chunk_text] Last chunk preview (max 100 chars): {}",
                utils::utf8::prefix(chunks.back(), 100));
}

boost::asio::awaitable<tl::expected<std::string, ChunkTextErr>> create_collection(std::int64_t team_id) {
  auto name = co_await ensure_collection(team_id);
  if (!name) {
    TRACE_ERROR(kTarget, "[pipeline-job] [chunk_text] Failed to create collection. team_id: {}, error: {}", team_id,
                name.error().text);
    // The may_pass flag is carried over unchanged, because chunk_text later passes it on when it
    // records the failure.
    co_return tl::unexpected(ChunkTextErr{Kind::CreateCollectionFailed, name.error().text, name.error().may_pass});
  }
  TRACE_INFO(kTarget, "[pipeline-job] [chunk_text] Using collection: {} for team_id: {}", *name, team_id);
  co_return *name;
}

// What differs between the two ways of running the job: the log wording, and whether chunk rows
// are written next to the points.
struct Mode {
  const char* split_label;
  // Used as a runtime format string, so each mode's text must keep exactly two placeholders, for
  // the chunk count and the collection, in that order.
  const char* hand_over_line;
  const char* batch_label;
  bool vector_only;
};
constexpr Mode kRegular{
    "Starting text chunk processing.",
    "[pipeline-job] [chunk_text] Creating vectors and storing chunks for {} chunks in collection: {}",
    "Vector and chunk creation", false};
constexpr Mode kVectorOnly{"Processing vector-only chunks.",
                           "[pipeline-job] [chunk_text] Creating vectors only for {} chunks in collection: {}",
                           "Vector creation (vector-only mode)", true};

// The document row's write at the start of an attempt (its text, title and "processing"
// status), going on while the text is cut and embedded. Its purposes are awaited where
// the points need them, and always before the attempt ends: a failure is recorded only
// once this write is over.
class RecordWrite {
 public:
  // The lambda captures the id and the prepared content by value, so the job works on its own copy
  // and does not depend on the caller's object.
  RecordWrite(std::int64_t document_id, const PreparedContent& prepared)
      : job_(Job::start([document_id, prepared](std::stop_token) {
          const auto started = std::chrono::steady_clock::now();
          auto purposes = update_document_record(document_id, prepared.title, prepared.content, prepared.description,
                                                 prepared.section_name, prepared.source_type);
          return Timed{std::move(purposes), std::chrono::steady_clock::now() - started};
        })) {}

  // The first call waits for the job and keeps its result; later calls return a copy of it. This
  // lets the batches, process_chunks and run_attempt each ask, while the job is waited for once.
  boost::asio::awaitable<Purposes> purposes() {
    if (!written_) {
      auto timed = co_await job_.wait();
      written_ = std::move(timed.purposes);
      took_ = timed.took;
    }
    co_return *written_;
  }
  // How long the write itself took, once awaited.
  std::chrono::nanoseconds took() const { return took_; }

 private:
  struct Timed {
    Purposes purposes;
    std::chrono::nanoseconds took;
  };
  using Job = blocking::Job<Timed>;
  // Started in the constructor, so the write is under way as soon as the object exists.
  Job job_;
  std::optional<Purposes> written_;
  // Stays zero until purposes() has waited for the job, so took() is meaningful only after that.
  std::chrono::nanoseconds took_{};
};

// Points first, then in one transaction the rows (regular mode) with the completed
// status, then whatever other points the document still had: a failure at any step
// leaves the earlier version whole.
boost::asio::awaitable<tl::expected<void, ChunkTextErr>> process_chunks(const Mode& mode,
                                                                        const PreparedContent& prepared,
                                                                        const TextChunk& job,
                                                                        const PurposesSource& purposes,
                                                                        StageTimes* stages) {
  // The collection is left empty here and filled in once it is known, which happens only if there
  // are chunks.
  BatchValues values{
      prepared.title, prepared.section_name.value_or(""), "", job.doc_id, job.kb_id, job.team_id, job.user_id, stages};
  const std::string label = mode.split_label;
  // The lambda holds references to locals and parameters. They stay valid because this coroutine
  // is suspended, with its frame alive, until the pool has run it.
  auto split = [&prepared, &label, &job] {
    return split_and_validate_chunks(prepared.content, label, job.doc_id, job.chunk_splitter);
  };
  // Declared outside the block so that the timer covers only the split while the result outlives
  // it. The same pattern is used for the collection and the completion below.
  decltype(split()) chunks;
  {
    StageTimer timer(stage_of(stages, &StageTimes::chunking));
    chunks = co_await blocking::run(split);
  }
  if (!chunks) co_return tl::unexpected(chunks.error());
  // Null tells complete_document to leave the chunk rows alone; a pointer to an empty list would
  // make it delete them.
  const std::vector<std::string>* rows = mode.vector_only ? nullptr : &*chunks;
  std::vector<std::string> ids;
  if (!chunks->empty()) {
    tl::expected<std::string, ChunkTextErr> collection;
    {
      StageTimer timer(stage_of(stages, &StageTimes::collection));
      collection = co_await create_collection(job.team_id);
    }
    if (!collection) co_return tl::unexpected(collection.error());
    values.collection = *collection;
    TRACE_INFO(kTarget, fmt::runtime(mode.hand_over_line), chunks->size(), values.collection);
    auto written = co_await process_chunks_in_batches(*chunks, values, purposes, mode.batch_label, mode.vector_only);
    if (!written) co_return tl::unexpected(written.error());
    ids = std::move(*written);
  }
  // Needed although the batches may have awaited it already: with no chunks nothing has. The
  // record write sets the status to "processing", so it must be over before "completed" is
  // written, or it could overwrite it.
  if (auto written = co_await purposes(); !written) co_return tl::unexpected(written.error());
  auto complete = [rows, &ids, &values] { return complete_document(rows, ids, values); };
  decltype(complete()) completed;
  {
    StageTimer timer(stage_of(stages, &StageTimes::status));
    completed = co_await blocking::run(complete);
  }
  if (!completed) {
    // The points were written outside the database transaction, so a rollback does not undo them.
    // Only the ids of this attempt are removed, which leaves the earlier version's points in
    // place.
    co_await remove_points(values.collection, ids, kTarget);
    co_return tl::unexpected(completed.error());
  }
  if (chunks->empty()) co_return tl::expected<void, ChunkTextErr>{};
  // The document is complete and searchable; points of its earlier version only linger
  // until this removal (as when it fails, which is logged).
  const PointOwner owner{job.team_id, job.kb_id, job.user_id, job.doc_id};
  // Cleaning up older points counts towards the same stage as writing new ones.
  StageTimer timer(stage_of(stages, &StageTimes::upsert));
  co_await remove_other_points(values.collection, owner, ids, kTarget);
  if (mode.vector_only)
    TRACE_INFO(kTarget, "[pipeline-job] [chunk_text] Vector-only processing completed. doc_id: {}", job.doc_id);
  co_return tl::expected<void, ChunkTextErr>{};
}

}  // namespace

// A title that is present is used as it is, even when empty. Otherwise the start of the content
// serves as the title.
std::string title_for(const std::optional<std::string>& title, const std::string& content) {
  if (title) return *title;
  std::string derived(utils::utf8::prefix(content, kTitleChars));
  // Both sizes are in bytes, so this is true exactly when the prefix dropped something. Content
  // that fits within kTitleChars gets no dots.
  if (derived.size() < content.size()) derived += "...";
  return derived;
}

boost::asio::awaitable<tl::expected<PreparedContent, ChunkTextErr>> prepare_document_content(const TextUpload& text) {
  TRACE_DEBUG(kTarget, "[pipeline-job] [chunk_text] Preparing document content");
  auto content = co_await TextProvider::content(text);
  if (!content) {
    TRACE_ERROR(kTarget, "[pipeline-job] [chunk_text] Failed to extract content: {}", content.error());
    co_return tl::unexpected(ChunkTextErr{Kind::FetchUrlFailed, content.error()});
  }
  PreparedContent out;
  // The content is moved first, so the titles below must be derived from out.content and no longer
  // from the local.
  out.content = std::move(*content);
  // The source type is decided by the variant's alternative. Only a pasted text can bring a
  // section name; for a page it stays unset.
  if (const auto* url = std::get_if<UrlSource>(&text)) {
    out.title = title_for(url->title, out.content);
    out.source_type = DocumentSource::WebScrape;
    out.description = url->description;
  } else {
    const auto& t = std::get<TextSource>(text);
    out.title = title_for(t.title, out.content);
    out.source_type = DocumentSource::ApiInput;
    out.description = t.description;
    out.section_name = t.section_name;
  }
  TRACE_DEBUG(kTarget, "[pipeline-job] [chunk_text] Content extracted. length: {}, title: {}", out.content.size(),
              out.title);
  co_return out;
}

// Chunk size and overlap come from the configuration, not from the job. An empty result is a
// warning and not an error: the document then ends as completed without chunks.
tl::expected<std::vector<std::string>, ChunkTextErr> split_and_validate_chunks(
    const std::string& content, const std::string& label, std::int64_t document_id,
    chunk_splitter::ChunkSplitterType splitter) {
  TRACE_INFO(kTarget, "[pipeline-job] [chunk_text] {} doc_id: {}, chunk_splitter: {}", label, document_id,
             chunk_splitter::to_string(splitter));
  const auto config = conf::config();
  auto chunks = chunk_splitter::split_text_by_chunker(content, splitter, config->chunk_size, config->chunk_overlap);
  if (!chunks) {
    TRACE_ERROR(kTarget, "[pipeline-job] [chunk_text] Failed to split content. doc_id: {}, error: {}", document_id,
                chunks.error());
    return tl::unexpected(ChunkTextErr{Kind::BuildPointsFailed, chunks.error()});
  }
  TRACE_INFO(kTarget, "[pipeline-job] [chunk_text] Split content into {} chunks. chunk_size: {}, chunk_overlap: {}",
             chunks->size(), config->chunk_size, config->chunk_overlap);
  if (chunks->empty())
    TRACE_WARN(kTarget, "[pipeline-job] [chunk_text] No chunks generated from content. doc_id: {}, content_length: {}",
               document_id, content.size());
  else log_chunk_samples(*chunks);
  // The vector is moved out of the splitter's result into a new one, since the two carry different
  // error types.
  return std::move(*chunks);
}

namespace {

// The whole attempt; its stages' times are added to `stages`.
boost::asio::awaitable<tl::expected<void, ChunkTextErr>> run_attempt(TextChunk job, StageTimes* stages) {
  TRACE_INFO(kTarget,
             "[pipeline-job] [chunk_text] Starting text chunk task. doc_id: {}, kb_id: {}, team_id: {}, user_id: {}, "
             "vector_only: {}",
             job.doc_id, job.kb_id, job.team_id, job.user_id, job.vector_only);
  // Fetching a page happens in here, so its time is counted as parsing.
  tl::expected<PreparedContent, ChunkTextErr> prepared;
  {
    StageTimer timer(stage_of(stages, &StageTimes::parse));
    prepared = co_await prepare_document_content(job.text);
  }
  if (!prepared) co_return tl::unexpected(prepared.error());
  TRACE_DEBUG(kTarget, "[pipeline-job] [chunk_text] Document prepared. title: {}, content_length: {}, source_type: {}",
              prepared->title, prepared->content.size(), seaorm_db::entities::diagnostic_name(prepared->source_type));
  // From here the row is being written while the text is split, so no path may return before
  // record.purposes() has been awaited.
  RecordWrite record(job.doc_id, *prepared);
  // Refers to the local record, so the source must not be used after this coroutine ends.
  const PurposesSource purposes = [&record] { return record.purposes(); };
  if (job.vector_only)
    TRACE_INFO(kTarget,
               "[pipeline-job] [chunk_text] Vector-only mode enabled, creating vectors without PostgreSQL chunks");
  else TRACE_INFO(kTarget, "[pipeline-job] [chunk_text] Regular mode, creating both PostgreSQL chunks and vectors");
  // The result is held back instead of returned at once, because the record write may still be
  // running when an early step such as the split fails.
  auto done = co_await process_chunks(job.vector_only ? kVectorOnly : kRegular, *prepared, job, purposes, stages);
  auto written = co_await record.purposes();  // already there unless an earlier step failed
  // Read after the wait above, since the duration is zero before it. It measures the write itself
  // and not the time spent waiting for it.
  if (stages) stages->rows += record.took();
  // The write's error goes first. If the split and the write both fail, the caller sees the
  // write's.
  if (!written) co_return tl::unexpected(written.error());
  co_return done;
}

}  // namespace

boost::asio::awaitable<JobResult> chunk_text(TextChunk job) {
  const std::int64_t id = job.doc_id;
  // A page is not fetched for a document that is gone. A pasted text is not looked for
  // first: its first write finds no row, and the look after the failure tells why.
  if (std::holds_alternative<UrlSource>(job.text))
    if (auto gone = co_await deleted_document(id)) co_return tl::unexpected(std::move(*gone));
  // Lives in this frame for the whole attempt, so the plain pointer handed down stays valid.
  StageTimes stages;
  auto done = co_await run_attempt(job, &stages);
  if (!done) {
    // The document may have been deleted while the attempt ran, which makes its writes fail. That
    // outcome is then returned in place of the error, and no unexpected error is recorded.
    if (auto gone = co_await deleted_document(id)) co_return tl::unexpected(std::move(*gone));
    co_return co_await fail_with(id, done.error());
  }
  // Without a sparse model the clock keeps its initial value and the summary line is still logged.
  if (auto sparse = model_hub::sparse_model_inst()) stages.sparse_model_clock = (*sparse)->model_busy_time();
  TRACE_INFO(kTarget, "{}", stages.line("chunk_text", id));
  TRACE_INFO(kTarget, "[pipeline-job] [chunk_text] Text chunk processing completed successfully. doc_id: {}", id);
  co_return JobResult{};
}

// Wraps chunk_text as a callable that takes the job by value and moves it into the coroutine.
std::function<boost::asio::awaitable<JobResult>(TextChunk)> handler() {
  return [](TextChunk job) { return chunk_text(std::move(job)); };
}

}  // namespace pipeline_job::task::chunk::text
