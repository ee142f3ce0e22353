/*
 * Keeps a note's searchable form in step with its content, as points in the vector database and
 * matching note_chunk rows in the relational one. A save splits the text into chunks, computes a
 * dense and a sparse vector for each, writes the new points, replaces the rows and only then
 * removes the old points, so a failure on the way does not leave the note without points. Saving
 * and deleting points for one note are serialized by a per-note lock held in a registry shared by
 * the whole process. Errors come back as plain text, and the caller picks the status.
 */
#include <map>
#include <memory>
#include <mutex>

#include "chunk_splitter/chunker.hpp"
#include "conf/config.hpp"
#include "model_hub/embedding.hpp"
#include "model_hub/models.hpp"
#include "model_hub/sparse.hpp"
#include "routes.hpp"
#include "seaorm_db/entities/note_chunk.hpp"
#include "tracing/tracing.hpp"
#include "utils/str.hpp"
#include "utils/utf8.hpp"
#include "vector_db/chunk_point.hpp"
#include "vector_db/qdrant.hpp"

namespace server::routers::note {
namespace {

constexpr const char* kTarget = "server::routers::note::new";

using Chunks = seaorm_db::entities::note_chunk::Ops;
using ChunkRow = seaorm_db::entities::note_chunk::ActiveModel;

// One lock per note being indexed; an entry lives while someone holds or waits for it.
class NoteLocks {
 public:
  // The caller gets a shared pointer and locks it after mutex_ is free again, so waiting for one
  // busy note does not hold up requests for others.
  std::shared_ptr<std::recursive_mutex> acquire(std::int64_t note_id) {
    std::lock_guard g(mutex_);
    auto& slot = locks_[note_id];
    if (!slot) slot = std::make_shared<std::recursive_mutex>();
    return slot;
  }
  void release(std::int64_t note_id, std::shared_ptr<std::recursive_mutex>& lock) {
    std::lock_guard g(mutex_);
    // The caller's reference must go first, or the count below could never be 1. With two threads
    // on one note the count is 3: the first release leaves 2 and the entry stays, the second
    // leaves 1, the map's own, and the entry is erased. Both steps run under mutex_, so no new
    // reference can be taken in between.
    lock.reset();
    auto it = locks_.find(note_id);
    if (it != locks_.end() && it->second.use_count() == 1) locks_.erase(it);
  }

 private:
  std::mutex mutex_;
  std::map<std::int64_t, std::shared_ptr<std::recursive_mutex>> locks_;
};

NoteLocks& note_locks() {
  static NoteLocks locks;
  return locks;
}

// This note's points: never a document's, whose ids come from another table.
qdrant::Filter note_points(const NoteIndexTarget& t, const std::vector<std::string>& keep) {
  qdrant::Filter filter = vector_db::note_points_filter(t.note_id, t.knowledge_base_id);
  // With keep holding a and b, a note with points a, b and c matches only c. An empty keep adds no
  // exclusion, so the filter matches all of the note's points.
  if (!keep.empty()) {
    auto* has_id = filter.add_must_not()->mutable_has_id();
    for (const auto& id : keep) has_id->add_has_id()->set_uuid(id);
  }
  return filter;
}

tl::expected<void, std::string> remove_points(const NoteIndexTarget& t, const std::vector<std::string>& keep) {
  auto client = vector_db::qdrant_instance();
  if (!client) return tl::unexpected(client.error().text());
  auto filter = note_points(t, keep);
  auto removed = (*client)->delete_note_point(conf::config()->qdrant_chunk_collection_name, filter);
  if (!removed) return tl::unexpected(removed.error().text());
  return {};
}

tl::expected<void, std::string> replace_rows(const seaorm_db::DatabaseConnection& db, std::int64_t note_id,
                                             const std::vector<ChunkRow>& rows) {
  TRACE_INFO(kTarget, "remove all note chunks for {}", note_id);
  // Delete and insert share one transaction, which save_into_vector_db relies on when it undoes
  // its points after a failure here. remove_all passes no rows, so insert_many must accept an
  // empty list.
  auto done = db.transaction<bool>([&](seaorm_db::Session& s) -> tl::expected<bool, seaorm_db::DbErr> {
    seaorm_db::pg::Params p;
    p.bind(note_id);
    auto gone = s.query("DELETE FROM note_chunk WHERE note_id = $1", p);
    if (!gone) return tl::unexpected(gone.error());
    auto made = Chunks::insert_many(s, rows);
    if (!made) return tl::unexpected(made.error());
    return true;
  });
  if (!done) return tl::unexpected(done.error().display());
  return {};
}

// A title that is set but empty is kept; only a missing one falls back to the start of the
// content.
std::string effective_title(const std::optional<std::string>& title, const std::string& content) {
  if (title) return *title;
  return std::string(utils::utf8::prefix(content, 25));
}

tl::expected<void, std::string> remove_all(const seaorm_db::DatabaseConnection& db, const NoteIndexTarget& t) {
  if (auto gone = remove_points(t, {}); !gone) return gone;
  return replace_rows(db, t.note_id, {});
}

}  // namespace

// The lock is tied to the thread that took it, as std::recursive_mutex requires, so a NoteLock
// must not live across a co_await that may resume elsewhere.
NoteLock::NoteLock(std::int64_t note_id) : note_id_(note_id), lock_(note_locks().acquire(note_id)) { lock_->lock(); }

NoteLock::~NoteLock() {
  // Unlock comes before release, because release drops this reference and may destroy the mutex.
  lock_->unlock();
  note_locks().release(note_id_, lock_);
}

seaorm_db::query::permission::Caller permission_caller(const AuthenticatedUser& user) {
  // Local mode grants full access to whoever calls, whatever the user's own flags say.
  return {user.user_id, user.system_admin, conf::config()->mode == conf::Mode::Local};
}

// Takes the note's lock itself, so it can be called with or without a NoteLock already held on
// this thread. The note_chunk rows are left alone.
tl::expected<void, std::string> delete_note_points(const NoteIndexTarget& target) {
  NoteLock lock(target.note_id);
  return remove_points(target, {});
}

tl::expected<void, std::string> save_into_vector_db(const seaorm_db::DatabaseConnection& db, const NoteIndexTarget& t,
                                                    const std::optional<std::string>& title,
                                                    const std::optional<std::string>& content) {
  // Null and empty differ: null leaves the stored points and rows as they are, while an empty
  // string below removes them all.
  if (!content) {
    TRACE_INFO(kTarget, "note content is null, just skip save to qdrant");
    return {};
  }
  NoteLock lock(t.note_id);
  if (content->empty()) {
    TRACE_INFO(kTarget, "note content is empty, just skip save to qdrant");
    return remove_all(db, t);
  }
  const auto cfg = conf::config();
  auto client = vector_db::qdrant_instance();
  if (!client) return tl::unexpected(client.error().text());
  TRACE_DEBUG(kTarget, "Creating collection for team_id: {}", t.team_id);
  // This has to come before the embedding steps, since the returned collection decides which
  // sparse model is used and which dense size is accepted.
  auto collection = (*client)->create_doc_collection_by_team(
      t.team_id, model_hub::sparse_model_name(model_hub::sparse_model_for_new_collections()));
  if (!collection) return tl::unexpected(collection.error().text());
  TRACE_INFO(kTarget, "Successfully created collection: {}", collection->name);

  auto chunks = chunk_splitter::split_text_by_chunker(*content, chunk_splitter::ChunkSplitterType::TokenChunker,
                                                      cfg->chunk_size, cfg->chunk_overlap);
  if (!chunks) return tl::unexpected(chunks.error());
  TRACE_INFO(kTarget, "split note {} as {} chunks", t.note_id, chunks->size());
  // Content that is not empty can still yield no chunks; it is then treated like empty content.
  if (chunks->empty()) return remove_all(db, t);

  TRACE_INFO(kTarget, "compute dense embedding batch size {}", chunks->size());
  auto dense = model_hub::generate_embedding_batch(model_hub::EmbeddingModel::from_config(), *chunks);
  if (!dense) return tl::unexpected("compute dense embedding failed: " + dense.error().full_text());
  // A vector_size of 0 turns the check off. Otherwise a vector of the wrong length stops the save
  // before anything is written.
  for (const auto& v : *dense)
    if (collection->vector_size != 0 && v.size() != collection->vector_size)
      return tl::unexpected("compute dense embedding failed: " + vector_db::dense_size_mismatch(*collection, v.size()));
  TRACE_INFO(kTarget, "compute sparse embedding batch size {}", chunks->size());
  auto embedder = model_hub::sparse_model_inst(collection->sparse_model);
  if (!embedder) return tl::unexpected("compute sparse embedding failed: " + embedder.error().full_text());
  auto sparse = (*embedder)->embed(*chunks);
  if (!sparse) return tl::unexpected("compute sparse embedding failed: " + sparse.error().message);
  // The loop below indexes all three lists with the same i, so a short list would be read past its
  // end.
  if (dense->size() != chunks->size() || sparse->size() != chunks->size()) {
    return tl::unexpected(fmt::format("embedding count mismatch: {} chunks, {} dense and {} sparse vectors",
                                      chunks->size(), dense->size(), sparse->size()));
  }

  TRACE_INFO(kTarget, "build points for note {}", t.note_id);
  const std::string name = effective_title(title, *content);
  std::vector<qdrant::PointStruct> points;
  std::vector<std::string> ids;
  std::vector<ChunkRow> rows;
  for (std::size_t i = 0; i < chunks->size(); ++i) {
    const std::string& text = (*chunks)[i];
    auto payload = vector_db::to_payload({{"team_id", t.team_id},
                                          {"knowledge_base_id", t.knowledge_base_id},
                                          {"user_id", t.user_id},
                                          {"document_id", t.note_id},
                                          {"chunk_index", i},
                                          {"text", text},
                                          {"file_name", name},
                                          {"section_name", name},
                                          {"purposes", {"note"}}});
    if (!payload) return tl::unexpected(payload.error().text());
    // Each point gets a new id instead of reusing an old one, so old and new points can coexist
    // until the cleanup at the end. ids later serves both the undo and that cleanup.
    ids.push_back(vector_db::new_point_uuid());
    vector_db::SparseVector sv{(*sparse)[i].indices, (*sparse)[i].values};
    points.push_back(vector_db::make_chunk_point(ids.back(), std::move(*payload), std::move((*dense)[i]), sv));
    ChunkRow row;
    row.note_id = t.note_id;
    // Chunks with identical text share a chunk_id; chunk_index tells them apart within the note.
    row.chunk_id = utils::str::md5sum(text);
    row.chunk_index = static_cast<std::int32_t>(i);
    row.chunk_text = text;
    row.token_count = static_cast<std::int32_t>(utils::str::calculate_length(text));
    row.embedding_model = std::optional<std::string>(cfg->embedding_model);
    rows.push_back(std::move(row));
  }

  TRACE_INFO(kTarget, "save note points {} into vector database", points.size());
  auto written = (*client)->insert_points(cfg->qdrant_chunk_collection_name, std::move(points));
  if (!written) return tl::unexpected(written.error().text());
  TRACE_INFO(kTarget, "save note chunks for {}", t.note_id);
  if (auto saved = replace_rows(db, t.note_id, rows); !saved) {
    // The rows still describe the old points; take the new ones back out.
    auto undo = vector_db::qdrant_instance();
    // The result of the undo is dropped, so the caller sees the database error that caused it.
    if (undo)
      (void)(*undo)->delete_points(cfg->qdrant_chunk_collection_name, [&] {
        std::vector<qdrant::PointId> pids;
        for (const auto& id : ids) pids.emplace_back().set_uuid(id);
        return pids;
      }());
    return saved;
  }
  TRACE_INFO(kTarget, "remove all old points for {}", t.note_id);
  // Everything of this note except the points just written goes. On failure the new points and
  // rows stay in place and the error is returned; a later save with the same knowledge base id
  // matches the leftovers again.
  if (auto gone = remove_points(t, ids); !gone) return gone;
  TRACE_INFO(kTarget, "save note into vector database done");
  return {};
}

}  // namespace server::routers::note
