/*
 * Turns chunk texts into vector points, stores them in batches, and removes points again.
 * write_points_in_batches looks up the collection's own embedders, embeds a batch side by side,
 * builds one point per text and inserts the batch before it starts the next. If a batch fails, the
 * points of the earlier ones are removed too, so a caller gets the ids of the whole document or an
 * error. Calls to the vector store run through blocking::run, while the waits between attempts and
 * for a model run stay in the coroutines.
 */
#include "pipeline_job/task/chunk/points.hpp"

#include <algorithm>
#include <chrono>
#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "blocking/job.hpp"
#include "blocking/pool.hpp"
#include "model_hub/embedding.hpp"
#include "model_hub/models.hpp"
#include "model_hub/sparse.hpp"
#include "async_sync/async_semaphore.hpp"
#include "async_sync/group_wait.hpp"
#include "tracing/tracing.hpp"
#include "vector_db/chunk_point.hpp"
#include "vector_db/qdrant.hpp"

namespace pipeline_job::task::chunk {
namespace {

namespace asio = boost::asio;
using PointResult = tl::expected<qdrant::PointStruct, StepFailure>;

// The collection's own models: its dense size and the sparse embedder its points are made with.
struct Embedders {
  vector_db::DocCollection collection;
  std::shared_ptr<const sparse_emb::SparseEmbedder> sparse;
};

tl::expected<std::vector<float>, StepFailure> dense_embedding(const vector_db::DocCollection& collection,
                                                              const std::string& text) {
  auto v = model_hub::generate_embedding(model_hub::EmbeddingModel::from_config(), nlohmann::json(text));
  if (!v) return tl::unexpected(StepFailure{v.error().message, v.error().may_pass});
  // A size of 0 means there is nothing to compare with. Otherwise the lengths must match: a
  // collection of size 768 refuses a vector of 1024 here, before anything is sent to the store.
  if (collection.vector_size != 0 && v->size() != collection.vector_size)
    return tl::unexpected(StepFailure{vector_db::dense_size_mismatch(collection, v->size())});
  return std::move(*v);
}

tl::expected<vector_db::SparseVector, vector_db::Error> sparse_embedding(const sparse_emb::SparseEmbedder& embedder,
                                                                         const std::string& text) {
  auto e = embedder.embed(std::vector<std::string>{text});
  if (!e) return tl::unexpected(vector_db::Error::general(e.error().message));
  // One text was passed in, so the first result is its vector; the check keeps front() from being
  // called on an empty list.
  if (e->empty()) return tl::unexpected(vector_db::Error::general("No sparse embedding generated"));
  return vector_db::SparseVector{std::move(e->front().indices), std::move(e->front().values)};
}

using SparseResult = tl::expected<vector_db::SparseVector, vector_db::Error>;

// The runs of the process's one BM42 embedder (BM25 runs no model and takes none). A
// chunk job waits for a free run here, in its coroutine, and only then goes to the
// blocking pool: a pool thread that waited inside the model for a run to end would be
// held from all other blocking work, and a burst of chunks (twenty pasted texts) would
// fill the pool with waiters that every database call of the program queues behind.
async_sync::AsyncSemaphore& model_runs(const sparse_emb::SparseEmbedder& embedder) {
  static async_sync::AsyncSemaphore none(0);
  if (!embedder.is_bm42()) return none;
  // Built on the first BM42 call and shared from then on: the limit is what that first embedder
  // reports, and later calls do not change it.
  static async_sync::AsyncSemaphore bm42(embedder.parallel_runs());
  return bm42;
}

// The text's sparse vector, handed to the pool once a model run is free.
asio::awaitable<SparseResult> sparse_of(std::shared_ptr<const Embedders> embedders, std::string text) {
  // The slot is a local of this coroutine, so it stays held across the pool run below and is freed
  // when the coroutine ends, on failure as well.
  auto slot = co_await model_runs(*embedders->sparse).acquire();
  if (!slot) co_return tl::unexpected(vector_db::Error::general("Sparse embedding stopped: " + slot.error().message()));
  auto embed = [embedders, text = std::move(text)] { return sparse_embedding(*embedders->sparse, text); };
  co_return co_await blocking::run(embed);
}

using DenseResult = tl::expected<std::vector<float>, StepFailure>;

// One chunk's two vectors, or why each could not be had.
struct Vectors {
  // These stand until embed_one writes the real results, so a chunk whose embedding did not finish
  // is turned down by point_of instead of being stored with empty vectors.
  DenseResult dense = tl::unexpected(StepFailure{"not embedded"});
  SparseResult sparse = tl::unexpected(vector_db::Error::general("not embedded"));
};

// The chunk's dense vector is asked for at once, while its sparse vector waits for a
// model run.
asio::awaitable<void> embed_one(std::shared_ptr<const Embedders> embedders, std::string text, Vectors* slot) {
  // Takes its own copy of the text, since the original is moved into sparse_of on the next step.
  // Starting it before that wait lets the dense request run meanwhile.
  auto asked = blocking::Job<DenseResult>::start(
      [embedders, text](std::stop_token) { return dense_embedding(embedders->collection, text); });
  slot->sparse = co_await sparse_of(embedders, std::move(text));
  slot->dense = co_await asked.wait();
}

// Every chunk of the batch is embedded to its end, side by side on the pool's threads;
// the results keep chunk order.
asio::awaitable<std::vector<Vectors>> embed_batch(const std::shared_ptr<const Embedders>& embedders,
                                                  const std::vector<std::string>& texts, std::size_t start,
                                                  std::size_t end) {
  auto executor = co_await asio::this_coro::executor;
  // Sized once and never grown, so the pointers given to the coroutines stay valid. Each coroutine
  // writes only its own element, so no lock is needed, and finishing out of order does not change
  // the order of results.
  auto slots = std::make_shared<std::vector<Vectors>>(end - start);
  using Op = decltype(asio::co_spawn(executor, embed_one({}, {}, nullptr), asio::deferred));
  // Deferred operations: the coroutines start only when the group is waited on below, not as they
  // are added here.
  std::vector<Op> ops;
  ops.reserve(end - start);
  for (std::size_t i = start; i < end; ++i)
    ops.push_back(asio::co_spawn(executor, embed_one(embedders, texts[i], &(*slots)[i - start]), asio::deferred));
  auto group = asio::experimental::make_parallel_group(std::move(ops));
  // Waits for the whole batch, whatever the single results. A failed embedding is kept in its
  // slot, so it does not cut the others short; the caller finds it when it builds the points.
  co_await async_sync::on_strand(group.async_wait(asio::experimental::wait_for_all(), asio::use_awaitable));
  co_return std::move(*slots);
}

// Joins a chunk's payload with the vectors already made. build_point asks for vectors through
// callbacks, and these ignore the text they are given and hand over the prepared results. The
// vectors are moved out, so each element can be used once.
PointResult point_of(vector_db::Payload payload, Vectors& vectors) {
  // The sparse model runs here; only the dense vector's server may answer next time.
  const bool may_pass = !vectors.dense && vectors.dense.error().may_pass;
  auto dense = [&](const std::string&) -> tl::expected<std::vector<float>, std::string> {
    if (!vectors.dense) return tl::unexpected(std::move(vectors.dense.error().text));
    return std::move(*vectors.dense);
  };
  auto point =
      vector_db::build_point(std::move(payload), dense, [&](const std::string&) { return std::move(vectors.sparse); });
  if (!point) return tl::unexpected(StepFailure{point.error().text(), may_pass});
  return std::move(*point);
}

StepFailure failure_of(const vector_db::Error& e) { return {e.text(), e.may_pass()}; }

tl::expected<std::shared_ptr<const vector_db::QdrantVectorDB>, StepFailure> client() {
  auto c = vector_db::qdrant_instance();
  if (!c) return tl::unexpected(failure_of(c.error()));
  return *c;
}

std::string new_collections_sparse_model() {
  return model_hub::sparse_model_name(model_hub::sparse_model_for_new_collections());
}

asio::awaitable<tl::expected<std::shared_ptr<const Embedders>, StepFailure>> embedders_of(
    const std::string& collection) {
  // Looks up the collection and its sparse model in one pool run. The reference to the name is
  // good because the coroutine waits for that run.
  auto describe = [&collection]() -> tl::expected<std::shared_ptr<const Embedders>, StepFailure> {
    auto c = client();
    if (!c) return tl::unexpected(c.error());
    auto described = (*c)->described_collection(collection, new_collections_sparse_model());
    if (!described) return tl::unexpected(failure_of(described.error()));
    // Chosen by the model the collection is described with, not by the one set for new
    // collections, so new points match the sparse vectors already stored there.
    auto sparse = model_hub::sparse_model_inst(described->sparse_model);
    if (!sparse) return tl::unexpected(StepFailure{sparse.error().message});
    return std::make_shared<const Embedders>(Embedders{std::move(*described), std::move(*sparse)});
  };
  co_return co_await blocking::run(describe);
}

}  // namespace

PointOwner owner_of(const Identity& identity) {
  // Filled by position, so the order must follow PointOwner's fields: team, knowledge base, user,
  // document. Swapping two ids would still compile and put the points under the wrong owner.
  return {identity.team_id, identity.knowledge_base_id, identity.user_id, identity.knowledge_document_id};
}

// Builds the payload that later steps rely on: correct_point_owners reads document_id,
// knowledge_base_id and user_id back from it as integers, so neither the key names nor the number
// type can change here alone.
vector_db::Payload chunk_payload(const PointOwner& owner, std::size_t chunk_index, const std::string& text,
                                 const PayloadExtras& extras) {
  nlohmann::json j = nlohmann::json::object();
  j["team_id"] = owner.team_id;
  j["knowledge_base_id"] = owner.knowledge_base_id;
  j["user_id"] = owner.user_id;
  j["document_id"] = owner.document_id;
  // The position in the whole document, not in the batch.
  j["chunk_index"] = static_cast<std::int64_t>(chunk_index);
  j["text"] = text;
  j["file_name"] = extras.file_name;
  j["section_name"] = extras.section_name;
  // Without purposes the key is left out, which differs from an empty list.
  if (extras.purposes) j["purposes"] = *extras.purposes;
  return *vector_db::to_payload(j);
}

asio::awaitable<tl::expected<std::vector<std::string>, PointsError>> write_points_in_batches(
    const std::string& collection, const PointOwner& owner, const std::vector<std::string>& texts,
    const PayloadExtras& extras, const char* log_target, const std::string& log_prefix, const BatchLog& log,
    StageTimes* stages) {
  // Wraps extras already at hand as a source, so both overloads share one path. It refers to the
  // caller's object, which must live until the awaited call ends.
  ExtrasSource given = [&extras]() -> asio::awaitable<std::optional<PayloadExtras>> { co_return extras; };
  co_return co_await write_points_in_batches(collection, owner, texts, given, log_target, log_prefix, log, stages);
}

asio::awaitable<tl::expected<std::vector<std::string>, PointsError>> write_points_in_batches(
    const std::string& collection, const PointOwner& owner, const std::vector<std::string>& texts,
    const ExtrasSource& extras_source, const char* log_target, const std::string& log_prefix, const BatchLog& log,
    StageTimes* stages) {
  std::vector<std::string> ids;
  ids.reserve(texts.size());
  // Nothing to write: returns before the collection is looked up or a log callback is called.
  if (texts.empty()) co_return ids;
  auto embedders = co_await embedders_of(collection);
  if (!embedders)
    co_return tl::unexpected(
        PointsError{PointsError::Stage::Build, 0, embedders.error().text, embedders.error().may_pass});
  // Asked for once, after the first batch is embedded, so the source can still be working while
  // the models run. Later batches reuse the answer.
  std::optional<PayloadExtras> extras;
  // Rounds up: if the batch size were 10, 25 texts would give (25 + 9) / 10 = 3 batches, the last
  // one covering texts 20 to 24.
  const std::size_t batches = (texts.size() + kPointBatchSize - 1) / kPointBatchSize;
  for (std::size_t start = 0; start < texts.size(); start += kPointBatchSize) {
    const std::size_t end = std::min(texts.size(), start + kPointBatchSize);
    if (log.started) log.started(start / kPointBatchSize, start, end - start);
    std::vector<Vectors> vectors;
    {
      StageTimer timer(stage_of(stages, &StageTimes::embeddings));
      vectors = co_await embed_batch(*embedders, texts, start, end);
    }
    if (!extras) {
      extras = co_await extras_source();
      if (!extras) {
        // This can only happen in the first batch, where no ids are stored yet, so the call
        // returns at once.
        co_await remove_points(collection, ids, log_target);
        co_return tl::unexpected(PointsError{PointsError::Stage::Extras, start, "the point payloads are incomplete"});
      }
    }
    std::vector<qdrant::PointStruct> points;
    std::vector<std::string> batch_ids;
    std::optional<PointsError> failure;
    for (std::size_t k = start; k < end; ++k) {
      // k counts through the whole document, while the vectors belong to this batch only, hence k
      // - start.
      auto r = point_of(chunk_payload(owner, k, texts[k], *extras), vectors[k - start]);
      if (!r) {
        failure = PointsError{PointsError::Stage::Build, k, r.error().text, r.error().may_pass};
        break;
      }
      // The id must be read before the point is moved away on the next step.
      batch_ids.push_back(r->id().uuid());
      points.push_back(std::move(*r));
    }
    if (!failure) {
      if (log.built) log.built(points.size());
      if (log.inserting) {
        log.inserting(points.size(), collection);
      } else {
        TRACE_INFO(log_target, "{}Inserting batch of {} chunk payloads into collection {}", log_prefix, points.size(),
                   collection);
      }
      // Noted now because the points are moved into the insert call, and the log callback needs
      // the count afterwards.
      const std::size_t size = points.size();
      auto insert = [&collection, points = std::move(points)]() mutable -> tl::expected<void, StepFailure> {
        auto c = client();
        if (!c) return tl::unexpected(c.error());
        auto r = (*c)->insert_points(collection, std::move(points));
        if (!r) return tl::unexpected(failure_of(r.error()));
        return {};
      };
      tl::expected<void, StepFailure> r;
      {
        StageTimer timer(stage_of(stages, &StageTimes::upsert));
        r = co_await blocking::run(insert);
      }
      if (!r) {
        // An insert stands or falls as a batch, so the error names the batch's first chunk; a
        // build error names the exact one.
        failure = PointsError{PointsError::Stage::Insert, start, r.error().text, r.error().may_pass};
      } else if (log.inserted) {
        log.inserted(size);
      }
    }
    // The batch's own ids are added only if each of its points was built, which means an insert
    // was tried. For texts 20 to 24 with a build failure at 22, batch_ids holds two of five:
    // nothing was sent, so only the earlier batches are removed.
    if (failure) {
      // An upsert that failed may still have landed: its ids are removed as well.
      if (batch_ids.size() == end - start) ids.insert(ids.end(), batch_ids.begin(), batch_ids.end());
      co_await remove_points(collection, ids, log_target);
      co_return tl::unexpected(*failure);
    }
    // Added only after a successful insert, so at the top of the loop ids names exactly the points
    // stored so far.
    ids.insert(ids.end(), batch_ids.begin(), batch_ids.end());
    if (log.written) log.written(start / kPointBatchSize, batches, end - start);
  }
  co_return ids;
}

asio::awaitable<tl::expected<std::string, StepFailure>> ensure_collection(std::int64_t team_id) {
  auto ensure = [team_id]() -> tl::expected<std::string, StepFailure> {
    auto c = client();
    if (!c) return tl::unexpected(c.error());
    // Returns the name of the collection for this team; the sparse model passed is the one set for
    // new collections.
    auto made = (*c)->create_doc_collection_by_team(team_id, new_collections_sparse_model());
    if (!made) return tl::unexpected(failure_of(made.error()));
    return made->name;
  };
  co_return co_await blocking::run(ensure);
}

// Deletes the given points and keeps trying while the failure may pass and time is left. It
// returns nothing: the callers already have an error to report, so a removal that fails is only
// logged.
asio::awaitable<void> remove_points(const std::string& collection, const std::vector<std::string>& ids,
                                    const char* log_target) {
  if (ids.empty()) co_return;
  auto remove = [&collection, &ids]() -> tl::expected<void, StepFailure> {
    auto c = client();
    if (!c) return tl::unexpected(c.error());
    std::vector<qdrant::PointId> point_ids(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) point_ids[i].set_uuid(ids[i]);
    auto r = (*c)->delete_points(collection, point_ids);
    if (!r) return tl::unexpected(failure_of(r.error()));
    return {};
  };
  // An attempt often fails because the vector server went away; its points outlive the
  // outage unless they are removed once it is back (it is restarted within seconds). A
  // failure no wait mends (storage that takes no more writes) is not tried again.
  auto pause = std::chrono::milliseconds(500);
  const auto give_up = std::chrono::steady_clock::now() + kRemovalPatience;
  for (;;) {
    auto r = co_await blocking::run(remove);
    if (r) co_return;
    // Counts the coming pause in, so it gives up now rather than sleep past the limit and then
    // stop.
    if (!r.error().may_pass || std::chrono::steady_clock::now() + pause > give_up) {
      TRACE_ERROR(log_target, "The {} points of a failed attempt could not be removed: {}", ids.size(),
                  r.error().text);
      co_return;
    }
    TRACE_WARN(log_target, "Failed to remove the points of a failed attempt, trying again in {} ms: {}",
               pause.count(), r.error().text);
    asio::steady_timer timer(co_await asio::this_coro::executor, pause);
    // as_tuple turns a cancelled wait into an error code instead of an exception, so the coroutine
    // can end quietly.
    auto [waited] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (waited) co_return;  // the attempt is being abandoned
    // The pauses run 500, 1000, 2000, 4000 and then 8000 ms each, as far as the time limit allows.
    pause = std::min(pause * 2, std::chrono::milliseconds(8000));
  }
}

// Deletes the document's points except those in `keep`. The filter goes by document and knowledge
// base, not by user, so points written under another user id are removed too.
asio::awaitable<void> remove_other_points(const std::string& collection, const PointOwner& owner,
                                          const std::vector<std::string>& keep, const char* log_target) {
  auto remove = [&collection, &owner, &keep]() -> tl::expected<void, std::string> {
    auto c = client();
    if (!c) return tl::unexpected(c.error().text);
    qdrant::Filter filter = vector_db::document_points_filter(owner.document_id, owner.knowledge_base_id);
    // With nothing to keep, the exclusion is left out and the filter matches the whole document,
    // which clears the points of one that now has no chunks.
    if (!keep.empty()) {
      auto* has_id = filter.add_must_not()->mutable_has_id();
      for (const auto& id : keep) has_id->add_has_id()->set_uuid(id);
    }
    auto r = (*c)->delete_note_point(collection, filter);
    if (!r) return tl::unexpected(r.error().text());
    return {};
  };
  // Tried once and only warned about: the new points are already stored, so the caller goes on.
  if (auto r = co_await blocking::run(remove); !r)
    TRACE_WARN(log_target, "Failed to remove earlier points of document {}: {}", owner.document_id, r.error());
}

}  // namespace pipeline_job::task::chunk
