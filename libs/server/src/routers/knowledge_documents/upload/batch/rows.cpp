/*
 * Keeps the database side of a run: document rows with their history, chunk rows, the final state,
 * and the clean-up after a failure. insert_batch comes first because it fills in each item's
 * doc_id, which points and chunk rows need. save_kb_chunk needs the point ids and so follows the
 * building of points, and set_knowledge_state comes last, so that Completed is set only once the
 * chunk rows are written. undo_failed_run is the counterpart for a run that stops midway.
 */
#include "conf/config.hpp"
#include "seaorm_db/entities/knowledge_chunks.hpp"
#include "seaorm_db/entities/knowledge_document_history.hpp"
#include "seaorm_db/entities/knowledge_documents.hpp"
#include "seaorm_db/query/knowledge/documents.hpp"
#include "seaorm_db/unique_violation.hpp"
#include "server/fault.hpp"
#include "server/response.hpp"
#include "service.hpp"
#include "tracing/tracing.hpp"
#include "utils/str.hpp"
#include "vector_db/qdrant.hpp"

namespace server::routers::knowledge_documents::upload::batch {
namespace {

constexpr const char* kTarget = "server::routers::knowledge_documents::upload::batch";
namespace entities = seaorm_db::entities;
using seaorm_db::entities::DocumentStatus;
using seaorm_db::query::knowledge::documents::DocumentsQuery;

// The chunk text as stored: compact JSON with sorted keys.
std::string chunk_record(const std::string& text, const std::optional<std::string>& section_name) {
  // Plain text has no layout, so the position is fixed at page 1 with an empty box. The text "Hi"
  // without a section gives
  // {"positions":{"bbox":[],"page_height":0,"page_no":[1],"page_width":0},"section_name":null,"text":"Hi","type":"SECTION-TEXT"}.
  nlohmann::json record = {
      {"positions", {{"bbox", nlohmann::json::array()}, {"page_height", 0}, {"page_no", {1}}, {"page_width", 0}}},
      {"section_name", section_name ? nlohmann::json(*section_name) : nlohmann::json()},
      {"text", text},
      {"type", "SECTION-TEXT"}};
  // The replace handler writes a replacement character for bytes that are not valid UTF-8; with
  // the default handler dump would throw. Other non-ASCII characters are kept as they are, not
  // escaped.
  return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The rows of the new items and their history rows in one transaction; the ids in the
// items' order.
tl::expected<std::vector<std::int64_t>, seaorm_db::DbErr> insert_rows(
    const seaorm_db::DatabaseConnection& db, const std::vector<entities::knowledge_documents::ActiveModel>& rows) {
  // Rows come back in input order, so each item takes the id at its own position.
  return db.transaction<std::vector<std::int64_t>>(
      [&](seaorm_db::Session& tx) -> tl::expected<std::vector<std::int64_t>, seaorm_db::DbErr> {
        // Documents go in first because each history row needs the id the database gave its
        // document.
        auto documents = entities::knowledge_documents::Ops::insert_many(tx, rows);
        if (!documents) return tl::unexpected(documents.error());
        TRACE_INFO(kTarget, "[upload] insert into knowledge_documents done");
        std::vector<entities::knowledge_document_history::ActiveModel> history;
        std::vector<std::int64_t> out;
        for (const auto& d : *documents) {
          entities::knowledge_document_history::ActiveModel h;
          h.document_id = d.id;
          h.status = DocumentStatus::Processing;
          h.status_message = std::optional<std::string>("Processing text content");
          h.metadata = seaorm_db::pg::Json::object();
          history.push_back(std::move(h));
          out.push_back(d.id);
        }
        if (auto written = entities::knowledge_document_history::Ops::insert_many(tx, history); !written)
          return tl::unexpected(written.error());
        TRACE_INFO(kTarget, "[upload] insert into knowledge_document_history done");
        return out;
      });
}

// Counts the first try too: the first and second may be followed by another, the third returns its
// error.
constexpr int kInsertAttempts = 3;
constexpr int kStateAttempts = 3;

}  // namespace

// Inserts the items that have no doc_id yet and writes the new ids back into items. Items that
// already carry one, such as documents processed again, are left alone.
RunResult<> UploadService::insert_batch(PayloadMap& items, UploadResult& result) {
  // A concurrent upload of the same content refuses the whole insert; the items it
  // recorded are answered with its documents and the others are inserted again.
  for (int attempt = 1;; ++attempt) {
    // Collected anew on each attempt, since take_recorded_meanwhile may have changed items and old
    // pointers could no longer be trusted.
    std::vector<TextPayload*> fresh;
    for (auto& entry : items)
      if (!entry.second.doc_id) fresh.push_back(&entry.second);
    // Also the normal end of a retry when the other upload had recorded all the remaining items.
    if (fresh.empty()) return {};
    const auto cfg = conf::config();
    std::vector<entities::knowledge_documents::ActiveModel> rows;
    for (const auto* item : fresh) {
      // Registered before the insert and only on the first attempt; a retry covers the same hashes
      // again and would add them twice. The recordings are kept in the service, so they outlast
      // this call.
      if (attempt == 1)
        recordings.push_back(
            std::make_shared<pipeline_job::task::orphan_documents::Recording>(*knowledge_base_id, item->hash_md5));
      entities::knowledge_documents::ActiveModel row;
      row.knowledge_base_id = *knowledge_base_id;
      row.title = item->title;
      row.content = std::optional<std::string>(item->content);
      row.source_path = std::optional<std::string>();
      row.source_type = entities::DocumentSource::ApiInput;
      row.doc_type = entities::DocumentType::Text;
      row.purposes = document_purpose;
      row.metadata = seaorm_db::pg::Json{
          {"description", item->description ? seaorm_db::pg::Json(*item->description) : seaorm_db::pg::Json()},
          {"content_type", "text/plain"}};
      row.splitter_name = cfg->splitter_name;
      row.chunk_size = std::optional<std::int32_t>(static_cast<std::int32_t>(cfg->chunk_size));
      row.token_count = static_cast<std::int32_t>(utils::str::calculate_length(item->content));
      row.chunk_overlap = std::optional<std::int32_t>(static_cast<std::int32_t>(cfg->chunk_overlap));
      // This is the size in bytes, not characters: "é" counts as 2 in UTF-8.
      row.file_size = std::optional<std::int64_t>(static_cast<std::int64_t>(item->content.size()));
      row.hash_md5 = std::optional<std::string>(item->hash_md5);
      row.tags = std::optional<std::vector<std::string>>();
      row.created_by_user_id = user_id;
      row.tmp_path = std::optional<std::string>();
      rows.push_back(std::move(row));
    }
    auto ids = insert_rows(db, rows);
    // Only a violation of this one constraint is worth another try, as it means the same content
    // was recorded in the same knowledge base meanwhile. If take_recorded_meanwhile returns false,
    // nothing would differ next time, so the original error is returned below.
    if (!ids && attempt < kInsertAttempts && seaorm_db::is_unique_violation(ids.error(), "uq_hash_md5_kb_id")) {
      auto taken = take_recorded_meanwhile(items, result);
      if (!taken) return tl::unexpected(taken.error());
      if (*taken) continue;
    }
    // The third field tells the route whether the database refused a value, which decides between
    // a 400 and a 500.
    if (!ids) return tl::unexpected(RunError{ids.error().display(), "", response::is_bad_value(ids.error())});
    // fresh, rows and ids share one order, so position i is the same item in all three. The
    // pointers write straight into items, where the later steps read doc_id.
    for (std::size_t i = 0; i < fresh.size() && i < ids->size(); ++i) fresh[i]->doc_id = (*ids)[i];
    return {};
  }
}

// Stores one row per chunk, with the id of its vector point as chunk_id, which links the row to
// the point. An empty set of rows is a success and opens no transaction.
RunResult<> UploadService::save_kb_chunk(const std::vector<TextPoint>& points) const {
  TRACE_INFO(kTarget, "save knowledge chunks start for {}", points.size());
  const auto cfg = conf::config();
  std::vector<entities::knowledge_chunks::ActiveModel> rows;
  std::vector<std::int64_t> documents;
  for (const auto& point : points) {
    documents.push_back(point.doc_id);
    // Text i belongs to point i. The same number was put into the point's payload as chunk_index,
    // so a document's third chunk has index 2 in both stores.
    for (std::size_t i = 0; i < point.chunks.size() && i < point.ids.size(); ++i) {
      entities::knowledge_chunks::ActiveModel row;
      row.document_id = point.doc_id;
      row.page_no = std::optional<std::vector<std::int64_t>>(std::vector<std::int64_t>{1});
      row.chunk_id = point.ids[i];
      row.chunk_index = static_cast<std::int32_t>(i);
      row.chunk_text = chunk_record(point.chunks[i], point.section_name);
      row.token_count =
          std::optional<std::int32_t>(static_cast<std::int32_t>(utils::str::calculate_length(point.chunks[i])));
      row.metadata = std::optional<seaorm_db::pg::Json>(seaorm_db::pg::Json::object());
      row.embedding_model = std::optional<std::string>(cfg->embedding_model);
      rows.push_back(std::move(row));
    }
  }
  if (rows.empty()) {
    TRACE_INFO(kTarget, "save knowledge chunks skip");
    return {};
  }
  // A document processed again loses the chunk rows of its failed attempt.
  auto saved = db.transaction<void>([&](seaorm_db::Session& tx) -> tl::expected<void, seaorm_db::DbErr> {
    seaorm_db::pg::Params p;
    // All ids are bound as one array parameter, so a single statement clears every document of the
    // run. It has to come before the insert: the new rows carry the same document ids and would be
    // deleted with the old ones.
    p.bind(documents);
    if (auto gone = tx.query("DELETE FROM knowledge_chunks WHERE document_id = ANY($1::bigint[])", p); !gone)
      return tl::unexpected(gone.error());
    if (auto written = entities::knowledge_chunks::Ops::insert_many(tx, rows); !written)
      return tl::unexpected(written.error());
    return {};
  });
  if (!saved) return tl::unexpected(RunError{"save knowledge chunks failed", saved.error().display()});
  return {};
}

RunResult<> UploadService::set_knowledge_state(const std::vector<std::int64_t>& ids) const {
  TRACE_INFO(kTarget, "update documents state to Completed, size {}", ids.size());
  if (ids.empty()) return {};
  // Callers storing the same texts at once set the same documents' state, and the server
  // may end one of them as a deadlock (or a serialization conflict), which leaves nothing
  // done: that one sets it again.
  for (int attempt = 1;; ++attempt) {
    auto done = DocumentsQuery::set_kb_doc_status_by_ids(db, ids, DocumentStatus::Completed, std::nullopt,
                                                         seaorm_db::pg::Json::object());
    if (done) break;
    // SQLSTATE class 40 is transaction rollback: 40P01 is a deadlock, 40001 a serialization
    // failure. A code such as 23505 does not match and is returned at once. is_db is tested first,
    // so db() is read only for database errors.
    const bool conflict = done.error().is_db() && done.error().db()->sqlstate.starts_with("40");
    if (attempt < kStateAttempts && conflict) continue;
    return tl::unexpected(RunError{done.error().display(), ""});
  }
  TRACE_INFO(kTarget, "update documents state done");
  return {};
}

// Takes back what a failed run may have left. It returns nothing and only logs its own failures,
// so the caller still reports the error that stopped the run. With no point ids the Qdrant step is
// skipped, with no document ids the status step.
void UploadService::undo_failed_run(const std::vector<std::int64_t>& doc_ids, const std::vector<std::string>& point_ids,
                                    const std::string& reason) const {
  if (!point_ids.empty()) {
    std::vector<qdrant::PointId> ids;
    for (const auto& id : point_ids) ids.emplace_back().set_uuid(id);
    auto qdrant = vector_db::qdrant_instance();
    // A missing connection is carried into removed as an error, so both kinds of failure end in
    // the one warning below, and the documents are still marked.
    auto removed = qdrant ? (*qdrant)->delete_points(conf::config()->qdrant_chunk_collection_name, ids)
                          : tl::unexpected(qdrant.error());
    if (!removed) TRACE_WARN(kTarget, "Failed to remove the points of a failed run: {}", removed.error().text());
  }
  if (doc_ids.empty()) return;
  // The rows are kept, not deleted, and the reason is stored with the Failed status.
  auto marked = DocumentsQuery::set_kb_doc_status_by_ids(db, doc_ids, DocumentStatus::Failed, reason,
                                                         seaorm_db::pg::Json::object());
  if (!marked)
    TRACE_FAILURE(kTarget, "Failed to mark the documents of a failed run failed: {}", marked.error().display());
}

}  // namespace server::routers::knowledge_documents::upload::batch
