/*
 * Builds vector points for a run's items and writes finished points to Qdrant. build_points splits
 * and embeds the texts and hands back points that are not inserted yet; save_qdrant inserts them
 * later, after the caller has gathered them from the returned items. Both find the team's
 * collection through set_up_collection, and the dense vectors are measured against that collection
 * before any point is made. Failures come back as a RunError with a short message and a separate
 * cause.
 */
#include "conf/config.hpp"
#include "model_hub/embedding.hpp"
#include "model_hub/sparse.hpp"
#include "service.hpp"
#include "tracing/tracing.hpp"
#include "vector_db/json_payload.hpp"
#include "vector_db/qdrant.hpp"

namespace server::routers::knowledge_documents::upload::batch {
namespace {

constexpr const char* kTarget = "server::routers::knowledge_documents::upload::batch";

// The two lists are parallel: position i in both belongs to text i. Callers index them without a
// check of their own and rely on embed having compared both counts with the number of texts.
struct Embedded {
  std::vector<model_hub::Vector> dense;
  std::vector<sparse_emb::SparseEmbedding> sparse;
};

// Both embeddings of the texts, one vector of each per text (any other count is an
// error), made as the collection's points are: dense vectors of its size, sparse ones
// with its model. `sparse_line` is logged between the two calls.
RunResult<Embedded> embed(const vector_db::DocCollection& collection, const std::vector<std::string>& texts,
                          const std::string& sparse_line) {
  Embedded out;
  auto dense = model_hub::generate_embedding_batch(model_hub::EmbeddingModel::from_config(), texts);
  if (!dense) return tl::unexpected(RunError{"compute dense embedding failed", dense.error().full_text()});
  // build_points reads dense[i] for each text, so a short answer would be read past its end. With
  // 3 texts and 2 vectors the call stops here.
  if (dense->size() != texts.size()) {
    return tl::unexpected(
        RunError{"compute dense embedding failed", "the embedder answered " + std::to_string(dense->size()) +
                                                       " vectors for " + std::to_string(texts.size()) + " texts"});
  }
  // A vector_size of 0 switches this check off and lets vectors of any length through. Otherwise
  // one vector of another length refuses the whole batch, before the sparse model is run.
  for (const auto& v : *dense)
    if (collection.vector_size != 0 && v.size() != collection.vector_size)
      return tl::unexpected(
          RunError{"compute dense embedding failed", vector_db::dense_size_mismatch(collection, v.size())});
  out.dense = std::move(*dense);
  TRACE_INFO(kTarget, "{}", sparse_line);
  auto embedder = model_hub::sparse_model_inst(collection.sparse_model);
  if (!embedder) return tl::unexpected(RunError{"compute sparse embedding failed", embedder.error().full_text()});
  auto sparse = (*embedder)->embed(texts);
  if (!sparse) return tl::unexpected(RunError{"compute sparse embedding failed", sparse.error().message});
  if (sparse->size() != texts.size())
    return tl::unexpected(RunError{"compute sparse embedding failed", "one sparse vector per text expected"});
  out.sparse = std::move(*sparse);
  return out;
}

// Asks for the team's collection and passes the sparse model that applies if it has to be created.
// The caller must embed with the sparse_model of the collection that comes back, which is why
// embed reads it from there.
RunResult<vector_db::DocCollection> set_up_collection(std::int64_t team_id) {
  auto qdrant = vector_db::qdrant_instance();
  if (!qdrant) return tl::unexpected(RunError{"save qdrant points failed", qdrant.error().text()});
  auto collection = (*qdrant)->create_doc_collection_by_team(
      team_id, model_hub::sparse_model_name(model_hub::sparse_model_for_new_collections()));
  if (!collection) return tl::unexpected(RunError{collection.error().text(), ""});
  return std::move(*collection);
}

}  // namespace

// Works in two modes. With RawChunker all texts go through one embedding call and each item
// becomes a single chunk; with any other splitter each item is split and embedded on its own.
// Items without a doc_id are skipped in both. The first error ends the call and drops the points
// built so far, none of which has been inserted.
RunResult<std::vector<TextPoint>> UploadService::build_points(const PayloadMap& items) const {
  TRACE_INFO(kTarget, "build points for {}", items.size());
  std::optional<vector_db::DocCollection> collection;  // set up once something is to be embedded
  // The first call sets the collection up and later calls reuse it, so a run of 20 split items
  // asks for it once. A run in which no item has a doc_id never touches Qdrant here.
  const auto embed_texts = [&](const std::vector<std::string>& texts,
                               const std::string& sparse_line) -> RunResult<Embedded> {
    if (!collection) {
      auto made = set_up_collection(team_id);
      if (!made) return tl::unexpected(made.error());
      collection = std::move(*made);
    }
    return embed(*collection, texts, sparse_line);
  };
  const auto cfg = conf::config();
  nlohmann::json purposes = nlohmann::json::array();
  for (auto p : document_purpose) purposes.push_back(seaorm_db::entities::to_db(p));
  // Dereferences knowledge_base_id and item.doc_id, so both must be set; the loops below pass only
  // items that have a doc_id. A missing section name is stored as "" in the payload, whereas the
  // chunk row keeps it as null.
  auto point = [&](const TextPayload& item, std::size_t index, const std::string& text, model_hub::Vector dense,
                   const sparse_emb::SparseEmbedding& sparse) -> RunResult<qdrant::PointStruct> {
    auto payload = vector_db::to_payload({{"team_id", team_id},
                                          {"knowledge_base_id", *knowledge_base_id},
                                          {"user_id", user_id},
                                          {"document_id", *item.doc_id},
                                          {"chunk_index", index},
                                          {"text", text},
                                          {"file_name", item.title},
                                          {"section_name", item.section_name.value_or("")},
                                          {"purposes", purposes}});
    if (!payload) return tl::unexpected(RunError{"build point failed", payload.error().text()});
    // Each point gets a new id, so the points of a document processed again do not overwrite its
    // earlier ones. That is why execute removes the others afterwards.
    return vector_db::make_chunk_point(vector_db::new_point_uuid(), std::move(*payload), std::move(dense),
                                       {sparse.indices, sparse.values});
  };
  std::vector<TextPoint> out;
  if (chunk_splitter == chunk_splitter::ChunkSplitterType::RawChunker) {
    // Whole-text mode: every item is one chunk, all items embedded together.
    std::vector<const TextPayload*> list;
    // The list points into items, which is const here, so the pointers stay valid until the
    // function returns.
    for (const auto& entry : items)
      if (entry.second.doc_id) list.push_back(&entry.second);
    if (list.empty()) {
      TRACE_INFO(kTarget, "build points text_payload is empty");
      return out;
    }
    std::vector<std::string> texts;
    for (const auto* item : list) texts.push_back(item->content);
    TRACE_INFO(kTarget, "compute dense embedding batch size {}", texts.size());
    auto embedded = embed_texts(texts, "compute sparse embedding batch size " + std::to_string(texts.size()));
    if (!embedded) return tl::unexpected(embedded.error());
    // list, texts, dense and sparse share the index i. The 0 passed to point is the chunk index,
    // as each item is its document's only chunk.
    for (std::size_t i = 0; i < list.size(); ++i) {
      auto p = point(*list[i], 0, list[i]->content, std::move(embedded->dense[i]), embedded->sparse[i]);
      if (!p) return tl::unexpected(p.error());
      // The id is copied out of the point here, before the point itself is moved into tp.points
      // below.
      TextPoint tp{list[i]->hash_md5,     {list[i]->content}, {p->id().uuid()}, std::vector<qdrant::PointStruct>{},
                   list[i]->section_name, *list[i]->doc_id};
      tp.points->push_back(std::move(*p));
      out.push_back(std::move(tp));
    }
    return out;
  }
  for (const auto& entry : items) {
    const TextPayload& item = entry.second;
    if (!item.doc_id) continue;
    auto chunks =
        chunk_splitter::split_text_by_chunker(item.content, chunk_splitter, cfg->chunk_size, cfg->chunk_overlap);
    if (!chunks) return tl::unexpected(RunError{"split text failed", chunks.error()});
    TRACE_INFO(kTarget, "compute dense embedding for {}", *item.doc_id);
    auto embedded = embed_texts(*chunks, "compute sparse embedding for " + std::to_string(*item.doc_id));
    if (!embedded) return tl::unexpected(embedded.error());
    TRACE_INFO(kTarget, "compute embedding for text chunk {}:{} done", *item.doc_id, item.hash_md5);
    TRACE_INFO(kTarget, "dense embedding: {}, sparse embedding: {}, chunks: {}", embedded->dense.size(),
               embedded->sparse.size(), chunks->size());
    TRACE_INFO(kTarget, "build point for {}:{}", *item.doc_id, item.hash_md5);
    // The chunks are copied, not moved, because the loop below still reads them. Afterwards
    // chunks, ids and points line up by index, and save_kb_chunk relies on that to pair a text
    // with its point.
    TextPoint tp{item.hash_md5, *chunks, {}, std::vector<qdrant::PointStruct>{}, item.section_name, *item.doc_id};
    for (std::size_t i = 0; i < chunks->size(); ++i) {
      auto p = point(item, i, (*chunks)[i], std::move(embedded->dense[i]), embedded->sparse[i]);
      if (!p) return tl::unexpected(p.error());
      tp.ids.push_back(p->id().uuid());
      tp.points->push_back(std::move(*p));
    }
    out.push_back(std::move(tp));
  }
  return out;
}

// Inserts all points in one call and takes them by value so that they can be moved in. An empty
// list is a success and returns before the collection is looked up or created.
RunResult<> UploadService::save_qdrant(std::vector<qdrant::PointStruct> points) const {
  TRACE_INFO(kTarget, "save points for {}, size {}",
             knowledge_base_id ? "Some(" + std::to_string(*knowledge_base_id) + ")" : std::string("None"),
             points.size());
  if (points.empty()) {
    TRACE_INFO(kTarget, "points is empty, just skip");
    return {};
  }
  auto collection = set_up_collection(team_id);
  if (!collection) return tl::unexpected(collection.error());
  auto qdrant = vector_db::qdrant_instance();
  if (!qdrant) return tl::unexpected(RunError{"save qdrant points failed", qdrant.error().text()});
  TRACE_INFO(kTarget, "start save points to qdrant, len {}", points.size());
  // The collection name comes from the set-up just above, so the points go to the team's own
  // collection.
  auto saved = (*qdrant)->insert_points(collection->name, std::move(points));
  if (!saved) return tl::unexpected(RunError{"save qdrant points failed", saved.error().text()});
  TRACE_INFO(kTarget, "start save points to done");
  return {};
}

}  // namespace server::routers::knowledge_documents::upload::batch
