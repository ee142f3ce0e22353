/*
 * Looks up one note chunk together with its note and that note's mapping in a single query, then
 * flattens the three into a NoteChunkDetail that can be written as JSON. Both joins are left
 * joins, so the chunk is still found when its note or mapping is missing. The three sets of
 * columns share one row and are told apart by the prefixes A_, B_ and C_.
 */
#include "seaorm_db/query/note/detail.hpp"

#include "seaorm_db/entities/note_chunk.hpp"
#include "seaorm_db/entities/note_mapping.hpp"
#include "seaorm_db/entities/notes.hpp"

namespace seaorm_db::query::note::detail {

// Every key is written even when the note or mapping was not found, so the set of keys does not
// depend on the joins. They keep the order of assignment, as ordered_json does not sort them.
nlohmann::ordered_json NoteChunkDetail::to_json() const {
  using json_form::of;
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["chunk_id"] = chunk_id;
  j["chunk_index"] = chunk_index;
  j["chunk_text"] = chunk_text;
  j["token_count"] = of(token_count);
  j["metadata"] = metadata;
  j["embedding_model"] = of(embedding_model);
  j["created_at"] = of(created_at);
  j["updated_at"] = of(updated_at);
  j["note_id"] = note_id;
  j["note_title"] = of(note_title);
  j["note_color"] = of(note_color);
  j["note_source_content"] = of(note_source_content);
  j["mapping_id"] = of(mapping_id);
  j["mapping_note_type"] = of(mapping_note_type);
  j["mapping_source_id"] = of(mapping_source_id);
  return j;
}

Result<std::optional<NoteChunkDetail>> NoteQuery::note_chunk_detail(const DatabaseConnection& db, std::int64_t id) {
  using namespace entities;
  pg::Params p;
  // The prefixes are needed because the tables share column names such as id and metadata;
  // from_row below must be given the same ones.
  std::string sql = "SELECT " + note_chunk::Ops::select_list("note_chunk", "A_") + ", " +
                    notes::Ops::select_list("notes", "B_") + ", " +
                    note_mapping::Ops::select_list("note_mapping", "C_") +
                    " FROM note_chunk LEFT JOIN notes ON note_chunk.note_id = notes.id LEFT JOIN note_mapping ON "
                    "notes.parent_id = note_mapping.id WHERE note_chunk.id = " +
                    p.add(id) + " LIMIT 1";
  auto r = db.query(sql, p);
  if (!r) return tl::unexpected(DataBaseErr(r.error()));
  // An unknown chunk id is a success with an empty optional; errors are kept for a failed query or
  // a row that cannot be decoded.
  if (r->rows() == 0) return std::optional<NoteChunkDetail>{};
  auto row = r->row(0);
  auto chunk = note_chunk::Ops::from_row(row.with_prefix("A_"));
  if (!chunk) return tl::unexpected(DataBaseErr(chunk.error()));
  // A left join that found nothing leaves the key column NULL: that part is absent.
  std::optional<notes::Model> note;
  if (!r->is_null(0, r->column_index("B_id"))) {
    auto n = notes::Ops::from_row(row.with_prefix("B_"));
    if (!n) return tl::unexpected(DataBaseErr(n.error()));
    note = std::move(*n);
  }
  std::optional<note_mapping::Model> mapping;
  // The mapping is joined through notes.parent_id, so a missing note means a missing mapping too.
  if (!r->is_null(0, r->column_index("C_id"))) {
    auto m = note_mapping::Ops::from_row(row.with_prefix("C_"));
    if (!m) return tl::unexpected(DataBaseErr(m.error()));
    mapping = std::move(*m);
  }
  NoteChunkDetail d;
  d.chunk_id = chunk->chunk_id;
  d.chunk_index = chunk->chunk_index;
  d.chunk_text = chunk->chunk_text;
  d.token_count = chunk->token_count;
  // The two metadata values sit under keys of their own instead of being merged, so equal names
  // inside them cannot overwrite each other. A missing one is null: a chunk without a note gives
  // {"note": null, "note_chunk": ...}.
  d.metadata = pg::Json::object();
  d.metadata["note"] = note ? note->metadata : pg::Json(nullptr);
  d.metadata["note_chunk"] = chunk->metadata ? *chunk->metadata : pg::Json(nullptr);
  d.embedding_model = chunk->embedding_model;
  d.created_at = chunk->created_at;
  d.updated_at = chunk->updated_at;
  d.note_id = chunk->note_id;
  if (note) {
    d.note_title = note->title;
    d.note_color = note->color;
    d.note_source_content = note->source_content;
  }
  if (mapping) {
    d.mapping_id = mapping->id;
    d.mapping_note_type = mapping->note_type;
    d.mapping_source_id = mapping->source_id;
  }
  return std::optional<NoteChunkDetail>{std::move(d)};
}

}  // namespace seaorm_db::query::note::detail
