/*
 * Turns a document's stored parse result into searchable chunks. chunk_document loads the
 * document, reads the tree out of its metadata, splits it, makes sure the team's collection is
 * there, writes the points, then the database rows, and last drops the document's other points and
 * marks it Completed. The order matters: earlier points go only once the new points and rows are
 * stored, so a failure before that leaves them in place. Database calls and splitting go through
 * blocking::run. A failed step leaves through fail_with, whose flag says whether a later run may
 * succeed.
 */
#include "pipeline_job/task/chunk/document.hpp"

#include "blocking/pool.hpp"
#include "chunk_splitter/pdf_tree.hpp"
#include "conf/config.hpp"
#include "model_hub/sparse.hpp"
#include "pipeline_job/errors.hpp"
#include "pipeline_job/task/chunk/points.hpp"
#include "pipeline_job/task/deleted_document.hpp"
#include "pipeline_job/task/unexpected_error.hpp"
#include "seaorm_db/connection.hpp"
#include "seaorm_db/query/knowledge/documents.hpp"
#include "tracing/tracing.hpp"
#include "vector_db/qdrant.hpp"

namespace pipeline_job::task::chunk::document {
namespace {

constexpr const char* kTarget = "pipeline_job::task::chunk::document";
using errors::ChunkDocErr;
using seaorm_db::entities::DocumentStatus;
using seaorm_db::query::knowledge::documents::DocumentModel;
using seaorm_db::query::knowledge::documents::DocumentsQuery;

std::string render(const Identity& i) {
  return "Identity { user_id: " + std::to_string(i.user_id) + ", team_id: " + std::to_string(i.team_id) +
         ", knowledge_base_id: " + std::to_string(i.knowledge_base_id) +
         ", knowledge_document_id: " + std::to_string(i.knowledge_document_id) + " }";
}

// Callers pass a named text: temporaries inside a co_await expression are unsafe here.
// `may_pass`: the failing service may answer on a later run.
boost::asio::awaitable<JobResult> fail_with(std::int64_t id, const std::string& text, bool may_pass) {
  // The copy belongs to this coroutine's frame, so it can be moved into the handler while the
  // caller's text stays as it was.
  std::string copy = text;
  auto error = co_await handle_unexpected_error(id, std::move(copy), may_pass);
  co_return tl::unexpected(std::move(error));
}

std::string fail_text(ChunkDocErr::Kind kind, std::int64_t id, std::string detail) {
  return ChunkDocErr{kind, id, std::move(detail)}.display();
}

// The stored result under the configured metadata key; nullopt (logged) when absent or unreadable.
// The metadata is released on the way: of a large sheet's tree only its text and then
// the nodes are held, never the JSON values twice over.
std::optional<chunk_splitter::pdf_chunker::pdf_tree::LexavoResp> stored_tree(DocumentModel& doc, std::int64_t id) {
  const std::string key = conf::config()->fendrel_resp_metadata_key;
  // The object check comes first because indexing by key below throws on an array or a plain
  // value; the contains check keeps that indexing from adding a null entry for a missing key.
  if (!doc.metadata.is_object() || !doc.metadata.contains(key)) {
    TRACE_ERROR(kTarget, "[pipeline-job] [chunk_document] Failed to get parsed result from metadata. doc_id: {}", id);
    return std::nullopt;
  }
  // Compact output, with invalid UTF-8 replaced by U+FFFD: the default handler would throw on a
  // bad byte and end the job with an exception instead of a logged failure.
  const std::string text = doc.metadata[key].dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  // From here on the document has no metadata. Its title, purposes and creator are untouched, and
  // chunk_document still reads them later.
  doc.metadata = seaorm_db::pg::Json();
  auto resp = chunk_splitter::pdf_chunker::pdf_tree::read_lexavo_resp_text(text);
  if (!resp) {
    TRACE_ERROR(kTarget, "[pipeline-job] [chunk_document] Failed to parse document AI response. doc_id: {}, error: {}",
                id, resp.error());
    return std::nullopt;
  }
  return std::move(*resp);
}

// A document whose reading left parts out completes saying so.
std::optional<std::string> completion_message(const std::vector<std::string>& warnings) {
  // No warnings gives nullopt rather than an empty text, so the status update can tell "nothing to
  // say" from a message.
  if (warnings.empty()) return std::nullopt;
  std::string text;
  // The line break goes before each warning but the first: "a" and "b" become "a", a line break,
  // "b", with none at the end.
  for (const auto& warning : warnings) text += (text.empty() ? "" : "\n") + warning;
  return text;
}

std::vector<std::string> purpose_texts(const DocumentModel& doc) {
  std::vector<std::string> out;
  for (auto p : doc.purposes) out.push_back(seaorm_db::entities::to_db(p));
  return out;
}

}  // namespace

boost::asio::awaitable<tl::expected<std::string, StepFailure>> create_collection(Identity identity,
                                                                                 DocumentParseType parse_type) {
  TRACE_INFO(kTarget, "[pipeline-job] [create_collection] Starting collection creation. identity: {}, parse_type: {}",
             render(identity), to_string(parse_type));
  TRACE_DEBUG(kTarget, "[pipeline-job] [create_collection] Creating collection for team_id: {}", identity.team_id);
  auto name = co_await ensure_collection(identity.team_id);
  // The failure goes on unchanged, with its may_pass flag; chunk_document wraps the text in its
  // own error.
  if (!name) co_return name;
  TRACE_INFO(kTarget, "[pipeline-job] [create_collection] Successfully created collection: {}", *name);
  TRACE_INFO(kTarget, "[pipeline-job] [create_collection] Collection creation completed. collection_name: {}", *name);
  co_return name;
}

// Embeds and stores the chunks through write_points_in_batches and returns the point ids in chunk
// order, one for each chunk. On failure that function has already tried to remove what it wrote,
// so the caller has no points to clean up.
boost::asio::awaitable<tl::expected<std::vector<std::string>, StepFailure>> operation_vector(
    const std::string& collection_name, Identity identity, const std::vector<PdfChunk>& chunks,
    const std::string& title, const std::vector<std::string>& purposes, DocumentParseType parse_type,
    StageTimes* stages) {
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::string> texts;
  texts.reserve(chunks.size());
  // Same order as the chunks: a text's position here becomes its point's chunk_index, and the
  // returned ids line up with the chunks when the rows are written.
  for (const auto& c : chunks) texts.push_back(c.text);
  const PointOwner owner{identity.team_id, identity.knowledge_base_id, identity.user_id,
                         identity.knowledge_document_id};
  // The purposes are always set here, so a document without purposes gets an empty list in its
  // payload rather than no key at all.
  const PayloadExtras extras{title, "", purposes};
  auto written = co_await write_points_in_batches(collection_name, owner, texts, extras, kTarget,
                                                  "[pipeline-job] [operation_vector] ", {}, stages);
  // Only the text and the retry flag go on; the stage and the chunk index held in the error are
  // dropped.
  if (!written) co_return tl::unexpected(StepFailure{written.error().text, written.error().may_pass});
  TRACE_INFO(kTarget, "[pipeline-job] [operation_vector] [perf] Total operation cost: {}ms",
             std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  // A successful write returns one id per text, so this is reached only when the splitter gave no
  // chunks. It is a warning, not a failure: the job goes on and the document still completes.
  if (written->empty())
    TRACE_WARN(
        kTarget,
        "[pipeline-job] [operation_vector] no chunk payloads inserted. knowledge_document_id: {}, parse_type: {}",
        identity.knowledge_document_id, to_string(parse_type));
  co_return std::move(*written);
}

boost::asio::awaitable<JobResult> chunk_document(ChunkDoc job) {
  const Identity identity = job.identity;
  const std::int64_t id = identity.knowledge_document_id;
  const auto type_name = to_string(job.parse_type);
  TRACE_INFO(kTarget, "[pipeline-job] [chunk_document] Starting chunk document task. identity: {}, parse_type: {}",
             render(identity), type_name);
  StageTimes stages;
  // Asked before any other work. A deleted document ends the job with the result deleted_document
  // gave, without going through fail_with.
  if (auto gone = co_await deleted_document(id)) co_return tl::unexpected(std::move(*gone));

  auto read = [id] { return DocumentsQuery::select_document_content_by_id(seaorm_db::get_db(), id); };
  // Declared outside the block so the result outlives the timer: the inner scope ends the timing
  // as soon as the query is back. The later steps follow the same pattern.
  decltype(read()) doc;
  {
    StageTimer timer(&stages.rows);
    doc = co_await blocking::run(read);
  }
  if (!doc) {
    TRACE_ERROR(kTarget, "[pipeline-job] [chunk_document] Failed to fetch document content. doc_id: {}, error: {}", id,
                doc.error().debug());
    const std::string text = doc.error().display();
    co_return co_await fail_with(id, text, doc.error().may_pass());
  }
  TRACE_INFO(kTarget,
             "[pipeline-job] [chunk_document] Successfully fetched document content. doc_id: {}, parse_type: {}", id,
             type_name);

  // Takes the metadata out of the document as it reads it, so this can be done only once per
  // loaded document.
  auto tree = stored_tree(*doc, id);
  if (!tree) {
    const std::string text = "FailedError: " + ChunkDocErr{}.display();
    // Passed as not passing: the trouble is in the stored metadata itself, not in a service that
    // may answer later.
    co_return co_await fail_with(id, text, false);
  }

  const std::optional<std::string> message = completion_message(tree->warnings);
  // The nodes are moved into the lambda and from there into the splitter, so it holds them for a
  // single run. The title is copied instead, because the point payloads need it again below.
  auto split = [id, title = doc->title, nodes = std::move(tree->tree)]() mutable {
    return chunk_splitter::pdf_chunker::get_chunk_splitter(id, title)->process(std::move(nodes));
  };
  decltype(split()) chunks;
  {
    StageTimer timer(&stages.chunking);
    chunks = co_await blocking::run(split);
  }
  if (!chunks) {
    TRACE_ERROR(kTarget, "[pipeline-job] [chunk_document] Failed to process document chunks. doc_id: {}, error: {}", id,
                chunks.error());
    const std::string text = fail_text(ChunkDocErr::Kind::ChunkSplitterProcess, id, chunks.error());
    // Splitting works on the nodes in memory and calls on the same input again, so its failure is
    // also reported as one that will not pass.
    co_return co_await fail_with(id, text, false);
  }
  TRACE_INFO(kTarget,
             "[pipeline-job] [chunk_document] Successfully chunked document. doc_id: {}, chunks: {}, parse_type: {}",
             id, chunks->size(), type_name);

  tl::expected<std::string, StepFailure> collection;
  {
    StageTimer timer(&stages.collection);
    collection = co_await create_collection(identity, job.parse_type);
  }
  if (!collection) {
    TRACE_ERROR(kTarget,
                "[pipeline-job] [chunk_document] Failed to create/get vector collection. doc_id: {}, error: {}", id,
                collection.error().text);
    const std::string text = fail_text(ChunkDocErr::Kind::CreateVectorFailed, id, collection.error().text);
    co_return co_await fail_with(id, text, collection.error().may_pass);
  }

  // Search admits a point by its user id: the points carry the document's owner, not
  // whoever asked for this run (an editor may later lose the right to read it).
  Identity owner_identity = identity;
  // If user 7 starts the run on a document created by user 3, the points carry 3, while `identity`
  // keeps 7 for the row step below.
  owner_identity.user_id = doc->created_by_user_id;
  const std::vector<std::string> purposes = purpose_texts(*doc);
  // Points come before rows because the rows need the point ids this returns.
  auto point_ids =
      co_await operation_vector(*collection, owner_identity, *chunks, doc->title, purposes, job.parse_type, &stages);
  if (!point_ids) {
    TRACE_ERROR(kTarget, "[pipeline-job] [chunk_document] Failed to insert vectors. doc_id: {}, error: {}", id,
                point_ids.error().text);
    const std::string text = fail_text(ChunkDocErr::Kind::OperationVectorFailed, id, point_ids.error().text);
    co_return co_await fail_with(id, text, point_ids.error().may_pass);
  }
  TRACE_INFO(kTarget,
             "[pipeline-job] [chunk_document] Successfully inserted vectors. doc_id: {}, vectors: {}, parse_type: {}",
             id, point_ids->size(), type_name);

  // Captures the ids, collection and chunks by reference. That holds because the coroutine waits
  // for the run below while those locals are alive; the lambda must not be started and left.
  auto store = [&point_ids, &collection, &chunks, type = job.parse_type, identity] {
    return operation_psql_chunks(*point_ids, *collection, *chunks, type, identity);
  };
  decltype(store()) stored;
  {
    StageTimer timer(&stages.rows);
    stored = co_await blocking::run(store);
  }
  if (!stored) {
    TRACE_ERROR(kTarget, "[pipeline-job] [chunk_document] Failed to update database chunks. doc_id: {}, error: {}", id,
                stored.error().text);
    // Without their rows the new points would be left over in the collection, so they are taken
    // out before the failure is reported. The document's earlier points have not been touched yet.
    co_await remove_points(*collection, *point_ids, kTarget);
    const std::string text = fail_text(ChunkDocErr::Kind::UpdatePsqlChunkFailed, id, stored.error().text);
    co_return co_await fail_with(id, text, stored.error().may_pass);
  }
  TRACE_INFO(kTarget,
             "[pipeline-job] [chunk_document] Successfully updated database chunks. doc_id: {}, parse_type: {}", id,
             type_name);

  // The rows now name only the new points: whatever else the document had goes.
  const PointOwner owner = owner_of(owner_identity);
  // Only this log line depends on the parse type. The removal below runs for the other types too,
  // so points left by an earlier run of the same document also go.
  if (job.parse_type == DocumentParseType::Update)
    TRACE_DEBUG(kTarget, "[pipeline-job] [create_collection] Deleting old chunks for document: {}", id);
  {
    StageTimer timer(&stages.upsert);
    // Keeps exactly the ids just written. A failure here is only logged inside the call, so the
    // document still goes on to Completed.
    co_await remove_other_points(*collection, owner, *point_ids, kTarget);
  }

  // The message is nullopt for a full reading, or the joined warnings when parts were left out;
  // the status is Completed in both cases.
  auto complete = [id, &message] {
    return DocumentsQuery::update_documents_by_id(seaorm_db::get_db(), id, DocumentStatus::Completed, message,
                                                  seaorm_db::pg::Json::object());
  };
  decltype(complete()) done;
  {
    StageTimer timer(&stages.status);
    done = co_await blocking::run(complete);
  }
  if (!done) {
    TRACE_ERROR(kTarget, "[pipeline-job] [chunk_document] Failed to mark document completed. doc_id: {}, error: {}", id,
                done.error().debug());
    const std::string text = done.error().display();
    // The points and rows stay as written; only the status change failed, and the flag follows the
    // database error.
    co_return co_await fail_with(id, text, done.error().may_pass());
  }
  // Fills in a figure for the timing line only: if the sparse model cannot be had, the field keeps
  // its value and the job still succeeds.
  if (auto sparse = model_hub::sparse_model_inst()) stages.sparse_model_clock = (*sparse)->model_busy_time();
  TRACE_INFO(kTarget, "{}", stages.line("chunk_document", id));
  TRACE_INFO(kTarget,
             "[pipeline-job] [chunk_document] Document processing completed successfully. doc_id: {}, parse_type: {}",
             id, type_name);
  co_return JobResult{};
}

std::function<boost::asio::awaitable<JobResult>(ChunkDoc)> handler() {
  // The job is moved into chunk_document's by-value parameter, which lives in that coroutine's
  // frame, so the coroutine needs nothing from this lambda once started.
  return [](ChunkDoc job) { return chunk_document(std::move(job)); };
}

}  // namespace pipeline_job::task::chunk::document
