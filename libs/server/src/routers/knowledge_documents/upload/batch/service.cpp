/*
 * Runs one slice of an upload from start to end. execute settles the knowledge base, filters the
 * payload, then does the rows, embeddings, points and final state in one job on the blocking pool,
 * and last removes outdated points. The steps pass state through the members of UploadService and
 * through the item map, in which each item's doc_id ties its rows to its points. Once the document
 * rows are in, a failing step first undoes the run's work and then returns its error.
 */
#include "service.hpp"

#include <memory>

#include "blocking/pool.hpp"
#include "conf/config.hpp"
#include "conf/value_parsers.hpp"
#include "pipeline_job/running_jobs.hpp"
#include "pipeline_job/task/chunk/points.hpp"
#include "server/routers/knowledge_base/new.hpp"
#include "tracing/tracing.hpp"

namespace server::routers::knowledge_documents::upload::batch {
namespace {

constexpr const char* kTarget = "server::routers::knowledge_documents::upload::batch";

// Moves the inner message into the cause: inner "a" with cause "b" becomes cause "a: b", and
// without a cause just "a". The route logs the cause and answers with the message, so the client
// sees only the context.
RunError with_context(std::string context, const RunError& inner) {
  return RunError{std::move(context), inner.message + (inner.cause.empty() ? "" : ": " + inner.cause)};
}

}  // namespace

// Does nothing unless LongDocQa is among the purposes, and then the id from the request stays in
// force. Otherwise it asks for a knowledge base named after the team and adopts its id. It must
// come first, because the document rows and point payloads dereference knowledge_base_id.
boost::asio::awaitable<RunResult<>> UploadService::process_knowledge_base() {
  TRACE_INFO(kTarget, "[upload] process knowledge base");
  const bool long_doc = std::find(document_purpose.begin(), document_purpose.end(), data::DocumentPurpose::LongDocQa) !=
                        document_purpose.end();
  if (!long_doc) {
    TRACE_INFO(kTarget, "[upload] No knowledge base created for long doc QA");
    co_return RunResult<>();
  }
  TRACE_INFO(kTarget, "[upload] detect document_purpose contains LongDocQa");
  knowledge_bases::new_::CreateKnowledgeBaseRequest kb;
  kb.team_id = std::to_string(team_id);
  kb.name = "long_doc_qa_knowledge_base_" + kb.team_id;
  kb.purpose = data::DocumentPurpose::LongDocQa;
  kb.return_error = false;
  kb.is_folder = false;
  TRACE_INFO(kTarget, "[upload] Creating knowledge base with payload: {}", kb.debug_text());
  auto creating = knowledge_bases::new_::create_knowledge_base_internal(std::move(kb),
                                                                        AuthenticatedUser{user_id, system_admin}, db);
  auto created = co_await std::move(creating);
  if (!created) co_return tl::unexpected(RunError{"create knowledge base error " + created.error().message(), ""});
  TRACE_INFO(kTarget, "[upload] Created knowledge base for long doc QA: {}", created->id);
  // The created id arrives as text, while rows and points need a number.
  auto id = conf::parse::signed_number(created->id);
  if (!id) co_return tl::unexpected(RunError{id.error(), ""});
  knowledge_base_id = *id;
  co_return RunResult<>();
}

boost::asio::awaitable<RunResult<>> UploadService::execute(UploadResult& result) {
  auto kb_step = co_await process_knowledge_base();
  if (!kb_step) co_return tl::unexpected(with_context("[upload] process knowledge base failed", kb_step.error()));
  // The lambdas run on pool threads and reach this object and the result through pointers. That
  // holds because the coroutine is suspended until they finish, so its frame and the caller's
  // result stay in place.
  UploadService* self = this;
  UploadResult* out = &result;
  auto filter = [self, out] { return self->filter_exits_doc(*out); };
  auto filtered = co_await blocking::run(filter);
  if (!filtered) co_return tl::unexpected(with_context("[upload] filter exits doc error", filtered.error()));
  // Ends the run as a success before insert_batch, so no embedding is computed either.
  if (payload.empty()) {
    TRACE_INFO(kTarget, "all payload is exits, just skip");
    co_return RunResult<>();
  }
  PayloadMap items = std::move(*filtered);
  // Documents processed again, with the ids of their new points.
  std::vector<std::pair<std::int64_t, std::vector<std::string>>> renewed;
  // The run is the job of its documents while it lasts: a batch naming them meanwhile
  // does not take them for abandoned.
  std::vector<std::unique_ptr<pipeline_job::running_jobs::Registration>> running;
  auto rest = [self, out, &items, &renewed, &running]() -> RunResult<> {
    if (!self->vector_only) {
      TRACE_INFO(kTarget, "[upload] not vector only, insert batch");
      if (auto inserted = self->insert_batch(items, *out); !inserted) return inserted;
      // Possible only now, as new items get their ids in insert_batch. The registrations sit in a
      // vector of the coroutine, not of this lambda, so they last through the removal of old
      // points until execute ends.
      for (const auto& [hash, item] : items)
        if (item.doc_id) running.push_back(std::make_unique<pipeline_job::running_jobs::Registration>(*item.doc_id, [] {}));
    }
    // Stays empty for a vector-only run, which has no document rows of its own, so undo_failed_run
    // then removes points and marks nothing.
    std::vector<std::int64_t> doc_ids;
    for (const auto& [hash, item] : items)
      if (item.doc_id && !self->vector_only) doc_ids.push_back(*item.doc_id);
    std::vector<std::string> point_ids;
    // Captures both lists by reference and reads them when called: a failure in build_points
    // passes no point ids, a later one passes all that were gathered.
    auto fail = [&](RunError error) -> RunResult<> {
      self->undo_failed_run(doc_ids, point_ids, error.message);
      return tl::unexpected(std::move(error));
    };
    auto built = self->build_points(items);
    if (!built) return fail(built.error());
    TRACE_INFO(kTarget, "have text points {}", built->size());
    std::vector<qdrant::PointStruct> flat;
    // Flattens the points of all items into one insert: items with 3 and 2 chunks give 5 points.
    // The chunks and ids stay in built, because save_kb_chunk still needs them.
    for (auto& point : *built) {
      if (!point.points) continue;
      TRACE_INFO(kTarget, "points len {}", point.points->size());
      for (auto& p : *point.points) flat.push_back(std::move(p));
      point.points.reset();
      // Noted before the insert is tried, so that an insert that fails partway can still be
      // cleaned up by id.
      point_ids.insert(point_ids.end(), point.ids.begin(), point.ids.end());
    }
    if (auto saved = self->save_qdrant(std::move(flat)); !saved) return fail(saved.error());
    // Called only when the run has fully succeeded, since the route reports these titles as
    // stored. Titles merged into an item are listed along with its own.
    auto stored = [&] {
      for (const auto& [hash, item] : items) {
        self->stored_titles.insert(self->stored_titles.end(), item.merged_titles.begin(), item.merged_titles.end());
        self->stored_titles.push_back(item.title);
      }
    };
    if (self->vector_only) {
      stored();
      TRACE_INFO(kTarget, "[upload] vector only, just skip database state update");
      return {};
    }
    std::vector<std::int64_t> ids;
    for (const auto& point : *built) ids.push_back(point.doc_id);
    if (auto chunks = self->save_kb_chunk(*built); !chunks) return fail(chunks.error());
    if (auto state = self->set_knowledge_state(ids); !state) return fail(state.error());
    stored();
    // Filled as the very last step, so a failed run leaves the earlier points alone. at() expects
    // the point's hash to be a key of items and throws if it is not.
    for (const auto& point : *built)
      if (items.at(point.hash_md5).reprocessed) renewed.emplace_back(point.doc_id, point.ids);
    return {};
  };
  auto finished = co_await blocking::run(rest);
  if (!finished) co_return finished;
  // Points left by an earlier attempt that the new rows do not name.
  const std::string collection = conf::config()->qdrant_chunk_collection_name;
  // Comes after the new rows are saved, so the earlier points go only when the new ones are in
  // place. entry.second holds the ids to keep for the document entry.first.
  for (const auto& entry : renewed) {
    const pipeline_job::task::chunk::PointOwner owner{team_id, *knowledge_base_id, user_id, entry.first};
    auto removing = pipeline_job::task::chunk::remove_other_points(collection, owner, entry.second, kTarget);
    co_await std::move(removing);
  }
  co_return finished;
}

}  // namespace server::routers::knowledge_documents::upload::batch
