/*
 * Runs the SQL that reads and changes rows of knowledge_documents, with some joins to their bases
 * and chunks. A method builds its statement text and its pg::Params side by side, sends both
 * through the given connection or Session, and turns the returned rows, or the first failure, into
 * a Result. Status changes take two steps: the document rows are updated first, and only if that
 * succeeds is the change added to the history through the same connection. Lookups of one document
 * differ on a missing row: some give a not_found error, others an empty optional. Among the
 * updates only update_file_by_id tells its caller whether a row matched; the others succeed on
 * zero rows too.
 */
#include "seaorm_db/query/knowledge/documents.hpp"

#include "seaorm_db/connection.hpp"
#include "seaorm_db/query/knowledge/history.hpp"
#include "tracing/tracing.hpp"

namespace seaorm_db::query::knowledge::documents {

constexpr const char* kTarget = "seaorm_db::query::knowledge::documents";

namespace {

using Docs = entities::knowledge_documents::Ops;
using Chunks = entities::knowledge_chunks::Ops;

// Ids, enums and times leave the database as text. The aliases on the to_char calls are needed
// because PostgreSQL would otherwise name all three columns to_char. In the time pattern the
// quoted T and Z are copied literally and fractions of a second are dropped, as in
// 2024-05-01T08:30:00Z. The content and metadata columns are left out, so a details read does not
// carry them.
const char* kDetailsColumns =
    "id::text AS id, knowledge_base_id::text AS knowledge_base_id, title, source_path, source_type::text AS source_type, "
    "tmp_path, doc_type::text AS doc_type, purposes::text[] AS purposes, splitter_name, file_size, token_count, "
    "chunk_size, chunk_overlap, hash_md5, tags, status::text AS status, status_message, is_active, "
    "created_by_user_id::text AS created_by_user_id, "
    "to_char(processed_at, 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"') AS processed_at, "
    "to_char(created_at, 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"') AS created_at, "
    "to_char(updated_at, 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"') AS updated_at";

// Variant names in brackets, as log lines show lists of enum values.
template <class E>
std::string names(const std::vector<E>& v) {
  // The separator goes before every element but the first, so two values A and B give "[A, B]" and
  // an empty list gives "[]".
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + entities::diagnostic_name(v[i]);
  return out + "]";
}

// Keeps an absent string apart from an empty one in the log: the first prints None, the second
// Some(...) around the quoted text.
std::string debug_opt(const std::optional<std::string>& s) { return s ? "Some(" + debug_quote(*s) + ")" : "None"; }

// Ids of the sync run's root base and every base under it.
const char* kRootTree = "(SELECT id FROM knowledge_base WHERE id = $1 OR root_id = $1)";

}  // namespace

// The result follows the rows found, not the list asked for: there is no ORDER BY, an unknown id
// yields nothing, and an id given twice yields one row. Callers that need the order of ids must
// restore it themselves.
Result<std::vector<DocumentDetails>> DocumentsQuery::select_details_by_ids(const DatabaseConnection& db,
                                                                           const std::vector<std::int64_t>& ids) {
  pg::Params p;
  std::string sql = std::string("SELECT ") + kDetailsColumns + " FROM knowledge_documents WHERE id = ANY(" +
                    p.add(ids) + "::bigint[])";
  auto r = db.query(sql, p);
  // Starts as a success holding an empty list, which is what lets the test after the loop tell a
  // clean run from one that stored an error.
  tl::expected<std::vector<DocumentDetails>, DbErr> out;
  if (!r) {
    out = tl::unexpected(r.error());
  } else {
    std::vector<DocumentDetails> list;
    for (int i = 0; i < r->rows(); ++i) {
      auto d = DocumentDetails::from_row(r->row(i));
      if (!d) {
        // One unreadable row fails the whole call; the rows converted before it are dropped, since
        // the list is moved into the result only while no error is stored.
        out = tl::unexpected(d.error());
        break;
      }
      list.push_back(std::move(*d));
    }
    if (out) out = std::move(list);
  }
  return wrapped_then_logged(std::move(out));
}

// Matches within one base only, so the same digest in another base is not returned. No match is an
// empty vector, not an error.
Result<std::vector<DocumentModel>> DocumentsQuery::select_by_hash_md5(const DatabaseConnection& db,
                                                                      const std::string& hash,
                                                                      std::int64_t knowledge_base_id) {
  pg::Params p;
  // Each add call binds a value and returns the placeholder for it, so the text always names the
  // right parameter whatever order the compiler evaluates the two calls in.
  std::string cond = "hash_md5 = " + p.add(hash) + " AND knowledge_base_id = " + p.add(knowledge_base_id);
  return logged_then_wrapped(Docs::select(db, cond, p));
}

// Looks up many digests in one round trip. Digests without a document leave no trace in the result
// and the rows come in no set order, so callers pair them up by each model's own hash_md5. An
// empty list matches nothing.
Result<std::vector<DocumentModel>> DocumentsQuery::select_by_hash_md5s(const DatabaseConnection& db,
                                                                       const std::vector<std::string>& hashes,
                                                                       std::int64_t knowledge_base_id) {
  pg::Params p;
  std::string cond =
      "knowledge_base_id = " + p.add(knowledge_base_id) + " AND hash_md5 = ANY(" + p.add(hashes) + "::text[])";
  return logged_then_wrapped(Docs::select(db, cond, p));
}

// Reads only the six columns DocInfo needs, which spares loading the content of the document.
Result<DocInfo> DocumentsQuery::select_doc_info_by_id(const DatabaseConnection& db, std::int64_t id) {
  pg::Params p;
  auto r = db.query("SELECT source_path, doc_type::text, tmp_path, title, hash_md5, file_size FROM knowledge_documents "
                    "WHERE id = " +
                        p.add(id) + " LIMIT 1",
                    p);
  // Not found is the starting value: a query that succeeds with zero rows passes both branches
  // below and leaves it standing.
  Result<DocInfo> out = tl::unexpected(DataBaseErr::not_found());
  if (!r) {
    out = tl::unexpected(DataBaseErr(r.error()));
  } else if (r->rows() > 0) {
    auto row = r->row(0);
    // Columns are read by position, so these indexes must stay in step with the SELECT list above.
    // The path, digest and size may be NULL and are read as optionals; the type and title are not.
    auto sp = row.get<std::optional<std::string>>(0);
    auto dt = row.get<DocumentType>(1);
    auto tp = row.get<std::optional<std::string>>(2);
    auto title = row.get<std::string>(3);
    auto hash = row.get<std::optional<std::string>>(4);
    auto size = row.get<std::optional<std::int64_t>>(5);
    // Reports the first column that failed to convert, in SELECT order. The values are
    // dereferenced only in the last branch, once all six are known to be good; a NULL source_path
    // still passes here, as an empty optional inside a successful read.
    if (!sp) out = tl::unexpected(DataBaseErr(sp.error()));
    else if (!dt) out = tl::unexpected(DataBaseErr(dt.error()));
    else if (!tp) out = tl::unexpected(DataBaseErr(tp.error()));
    else if (!title) out = tl::unexpected(DataBaseErr(title.error()));
    else if (!hash) out = tl::unexpected(DataBaseErr(hash.error()));
    else if (!size) out = tl::unexpected(DataBaseErr(size.error()));
    else out = DocInfo{*sp, *dt, *tp, std::move(*title), std::move(*hash), *size};
  }
  return log_err(std::move(out));
}

// For callers without a connection of their own; runs the overload below on the one from get_db().
Result<DocumentModel> DocumentsQuery::select_document_content_by_id(std::int64_t id) {
  return select_document_content_by_id(get_db(), id);
}

// Loads the whole model rather than a few columns, so the cost grows with the size of the stored
// content.
Result<DocumentModel> DocumentsQuery::select_document_content_by_id(const DatabaseConnection& db, std::int64_t id) {
  pg::Params p;
  auto rows = Docs::select(db, "id = " + p.add(id), p, "LIMIT 1");
  // Stays in place when the query succeeds but finds no row.
  Result<DocumentModel> out = tl::unexpected(DataBaseErr::not_found());
  if (!rows) out = tl::unexpected(DataBaseErr(rows.error()));
  else if (!rows->empty()) out = std::move(rows->front());
  return log_err(std::move(out));
}

// Returns the base id first and the team id second. A missing document is a success with an empty
// optional here, not the not_found error that select_doc_info_by_id gives, so callers must test
// both the result and the optional. The inner join treats a document whose base row is absent in
// the same way.
Result<std::optional<std::pair<std::int64_t, std::int64_t>>> DocumentsQuery::select_base_and_team_by_id(
    const DatabaseConnection& db, std::int64_t document_id) {
  pg::Params p;
  auto r =
      wrapped_then_logged(db.query("SELECT kb.id, kb.team_id FROM knowledge_documents d JOIN knowledge_base kb ON "
                                   "kb.id = d.knowledge_base_id WHERE d.id = " +
                                       p.add(document_id),
                                   p));
  if (!r) return tl::unexpected(r.error());
  if (r->rows() == 0) return std::nullopt;
  auto kb = r->row(0).get<std::int64_t>(0);
  auto team = r->row(0).get<std::int64_t>(1);
  // The conditional picks the side that failed, because error() may be called only on an expected
  // that holds no value. If both failed, the base id's error is the one reported.
  if (!kb || !team) {
    return log_err(Result<std::optional<std::pair<std::int64_t, std::int64_t>>>(
        tl::unexpected(DataBaseErr(kb ? team.error() : kb.error()))));
  }
  return std::make_pair(*kb, *team);
}

// Each pair is document id, then creator id. The id is part of the result because rows come in no
// set order and unknown ids are skipped, so position in the input says nothing about position in
// the output.
Result<std::vector<std::pair<std::int64_t, std::int64_t>>> DocumentsQuery::select_creators_by_ids(
    const DatabaseConnection& db, const std::vector<std::int64_t>& ids) {
  pg::Params p;
  auto r = wrapped_then_logged(db.query(
      "SELECT id, created_by_user_id FROM knowledge_documents WHERE id = ANY(" + p.add(ids) + "::bigint[])", p));
  if (!r) return tl::unexpected(r.error());
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  out.reserve(static_cast<std::size_t>(r->rows()));
  for (int i = 0; i < r->rows(); ++i) {
    auto id = r->row(i).get<std::int64_t>(0);
    auto creator = r->row(i).get<std::int64_t>(1);
    // A single unreadable row ends the call with an error instead of a shortened list, so a
    // success covers every row the query found.
    if (!id || !creator)
      return log_err(Result<std::vector<std::pair<std::int64_t, std::int64_t>>>(
          tl::unexpected(DataBaseErr(id ? creator.error() : id.error()))));
    out.emplace_back(*id, *creator);
  }
  return out;
}

// Fetches a chunk and the document that owns it in one query, so both come from the same snapshot
// of the data.
Result<std::optional<std::pair<DocumentModel, ChunkModel>>> DocumentsQuery::get_with_chunk_by_chunk_id(
    const DatabaseConnection& db, std::int64_t chunk_id) {
  pg::Params p;
  // Both tables have an id column, so each select list gets its own prefix, A_ for the document
  // and B_ for the chunk. The with_prefix calls further down must use the same two prefixes.
  std::string sql = "SELECT " + Docs::select_list("knowledge_documents", "A_") + ", " +
                    Chunks::select_list("knowledge_chunks", "B_") +
                    " FROM knowledge_documents INNER JOIN knowledge_chunks ON knowledge_chunks.document_id = "
                    "knowledge_documents.id WHERE knowledge_chunks.id = " +
                    p.add(chunk_id) + " LIMIT 1";
  auto r = db.query(sql, p);
  // An empty optional is the starting value and means success without a match: no chunk has this
  // id, or its document is absent and the inner join drops the row.
  tl::expected<std::optional<std::pair<DocumentModel, ChunkModel>>, DbErr> out = std::nullopt;
  if (!r) {
    out = tl::unexpected(r.error());
  } else if (r->rows() > 0) {
    auto d = Docs::from_row(r->row(0).with_prefix("A_"));
    auto c = Chunks::from_row(r->row(0).with_prefix("B_"));
    if (!d) out = tl::unexpected(d.error());
    else if (!c) out = tl::unexpected(c.error());
    else out = std::make_pair(std::move(*d), std::move(*c));
  }
  return wrapped_then_logged(std::move(out));
}

// Returns the elements of metadata[metadata_key][array_field] whose page_no equals the given page.
// With page_no 2, the elements {"page_no": 2} and {"page_no": 2.0} are kept, while {"page_no":
// "2"} and an element without page_no are left out.
Result<std::vector<pg::Json>> DocumentsQuery::query_jsonb_array(const DatabaseConnection& db, std::int64_t document_id,
                                                                std::int32_t page_no, const std::string& array_field,
                                                                const std::string& metadata_key) {
  // The field name is bound like every other value; only numeric page numbers compare, and
  // a member that is no array (null in trees without citations) reads as empty, so no
  // stored value can fail the whole statement.
  pg::Params p;
  // The bind order fixes the numbers used in the statement: $1 page, $2 document, $3 metadata key,
  // $4 array field. Moving one bind means renumbering the text.
  p.bind(page_no).bind(document_id).bind(metadata_key).bind(array_field);
  const char* sql =
      "SELECT COALESCE(jsonb_agg(value) FILTER (WHERE jsonb_typeof(value->'page_no') = 'number' "
      "AND (value->>'page_no')::numeric = $1::int), '[]'::jsonb) AS filtered_array "
      "FROM knowledge_documents, jsonb_array_elements(CASE WHEN jsonb_typeof(metadata->$3::text->$4::text) = 'array' "
      "THEN metadata->$3::text->$4::text ELSE '[]'::jsonb END) AS value WHERE id = $2";
  auto r = logged_then_wrapped(db.query(sql, p));
  if (!r) return tl::unexpected(r.error());
  std::vector<pg::Json> out;
  // An aggregate without GROUP BY gives one row even when nothing matches, and the COALESCE turns
  // its NULL into an empty array. An unknown document therefore ends as an empty vector, the same
  // as a page without elements.
  if (r->rows() == 0 || !r->row(0).has_column("filtered_array")) return out;
  auto v = r->row(0).get<std::optional<pg::Json>>("filtered_array");
  if (!v) return tl::unexpected(DataBaseErr(v.error()));
  if (*v && (*v)->is_array())
    for (auto& e : **v) out.push_back(e);
  return out;
}

// Collects the documents of the given bases and of all bases below them. With base 2 under 1 and 3
// under 2, asking for {1} covers the documents of 1, 2 and 3; asking for {1, 2} gives the same
// ids, each once, in ascending order.
Result<std::vector<std::int64_t>> DocumentsQuery::ids_by_kb_id_recursive(const DatabaseConnection& db,
                                                                         const std::vector<std::int64_t>& kb_ids) {
  pg::Params p;
  p.bind(kb_ids);
  // UNION (not UNION ALL) stops at rows already seen, so a parent cycle cannot loop.
  const char* sql =
      "WITH RECURSIVE kb_tree AS ("
      " SELECT id, parent_id FROM knowledge_base WHERE id = ANY($1::bigint[])"
      " UNION"
      " SELECT kb.id, kb.parent_id FROM knowledge_base kb INNER JOIN kb_tree t ON kb.parent_id = t.id"
      ") SELECT DISTINCT kd.id FROM kb_tree t JOIN knowledge_documents kd ON kd.knowledge_base_id = t.id ORDER BY kd.id";
  auto r = logged_then_wrapped(db.query(sql, p));
  if (!r) return tl::unexpected(r.error());
  std::vector<std::int64_t> out;
  for (int i = 0; i < r->rows(); ++i)
    if (auto v = r->row(i).get<std::int64_t>("id")) out.push_back(*v);
  return out;
}

namespace {

// On the pool or in a caller's transaction.
template <class Connection>
Result<void> update_status(Connection& db, std::int64_t id, DocumentStatus status,
                           const std::optional<std::string>& msg, const pg::Json& metadata) {
  // Shared body of both update_documents_by_id overloads. The template lets the update and the
  // history insert run on whichever connection type was passed; with a Session both belong to the
  // caller's transaction and are committed or rolled back together.
  TRACE_INFO(kTarget, "[db] [update_document_status] Updating document status. doc_id: {}, status: {}, msg: {}", id,
             entities::diagnostic_name(status), debug_opt(msg));
  TRACE_DEBUG(kTarget, "[db] [update_document_status] Updating status in main table. doc_id: {}", id);
  pg::Params p;
  // The message is written on every call, so a status set without one does not keep the text of
  // the previous status.
  std::string sql = "UPDATE knowledge_documents SET status = " + p.add(status) + ", status_message = " + p.add(msg) +
                    ", updated_at = CURRENT_TIMESTAMP WHERE id = " + p.add(id);
  // A failed update returns here, before the history insert, so the history never gains an entry
  // for a change the database refused.
  if (auto r = logged_then_wrapped(discard(db.query(sql, p))); !r) return r;
  TRACE_INFO(kTarget, "[db] [update_document_status] Recording status change in history. doc_id: {}", id);
  return history::DocumentHistoryQuery::insert_knowledge_document_history(db, id, status, msg, metadata);
}

}  // namespace

Result<void> DocumentsQuery::update_documents_by_id(const DatabaseConnection& db, std::int64_t id,
                                                    DocumentStatus status, const std::optional<std::string>& msg,
                                                    const pg::Json& metadata) {
  return update_status(db, id, status, msg, metadata);
}

// Takes the caller's open transaction, for a status change that must stand or fall with other
// writes.
Result<void> DocumentsQuery::update_documents_by_id(Session& tx, std::int64_t id, DocumentStatus status,
                                                    const std::optional<std::string>& msg, const pg::Json& metadata) {
  return update_status(tx, id, status, msg, metadata);
}

// Gives many documents the same status and message with one UPDATE, then records the change for
// the same list of ids in one history call.
Result<void> DocumentsQuery::set_kb_doc_status_by_ids(const DatabaseConnection& db,
                                                      const std::vector<std::int64_t>& ids, DocumentStatus status,
                                                      const std::optional<std::string>& msg, const pg::Json& metadata) {
  pg::Params p;
  std::string sql = "UPDATE knowledge_documents SET status = " + p.add(status) + ", status_message = " + p.add(msg) +
                    ", updated_at = CURRENT_TIMESTAMP WHERE id = ANY(" + p.add(ids) + "::bigint[])";
  if (auto r = logged_then_wrapped(discard(db.query(sql, p))); !r) return r;
  // This insert takes metadata before msg, the reverse of the order in the single-document insert
  // used by update_status.
  return history::DocumentHistoryQuery::insert_kb_doc_historys(db, ids, status, metadata, msg);
}

// Adds purposes and never removes any: the stored array and the target are joined, then reduced to
// distinct values. Stored {A, B} with target {B, C} becomes {A, B, C}. The COALESCE covers two
// empty arrays, where array_agg would give NULL instead of an empty array.
Result<void> DocumentsQuery::update_purpose(const DatabaseConnection& db, const std::vector<DocumentPurpose>& target,
                                            std::int64_t document_id) {
  // One statement, so concurrent additions cannot lose each other; enum order sorts.
  pg::Params p;
  std::string sql =
      "UPDATE knowledge_documents SET purposes = (SELECT COALESCE(array_agg(DISTINCT x ORDER BY x), "
      "'{}'::document_purpose[]) FROM unnest(purposes || " +
      p.add(target) + ") AS x) WHERE id = " + p.add(document_id) + " RETURNING purposes::text[] AS purposes";
  auto r = wrapped_then_logged(db.query(sql, p));
  if (!r) return tl::unexpected(r.error());
  if (r->rows() > 0) {
    // The returned list serves only the log line. If it cannot be read the line is skipped and the
    // call still succeeds, since the update has already run; an unknown document id also ends in
    // success, without a log line.
    auto list = r->row(0).get<std::vector<DocumentPurpose>>("purposes");
    if (list) TRACE_INFO(kTarget, "will set the documents {} purposes to {}", document_id, names(*list));
  }
  return {};
}

// The same merge as update_purpose for many documents. Each row is joined with its own stored
// purposes, so documents that differed before may still differ afterwards.
Result<void> DocumentsQuery::update_purpose_by_ids(const DatabaseConnection& db,
                                                   const std::vector<DocumentPurpose>& target,
                                                   const std::vector<std::int64_t>& ids) {
  pg::Params p;
  p.bind(target).bind(ids);
  return wrapped_then_logged(
      discard(db.query("UPDATE knowledge_documents SET purposes = (SELECT COALESCE(array_agg(DISTINCT x ORDER BY x), "
                       "'{}'::document_purpose[]) FROM unnest(purposes || $1::document_purpose[]) AS x) "
                       "WHERE id = ANY($2::bigint[])",
                       p)));
}

// Deletes across a whole tree of bases, limited to documents in one of the given statuses; an
// empty status list deletes nothing. Bases are picked by root_id alone in one flat lookup, without
// the test on the base's own id that kRootTree adds.
Result<void> DocumentsQuery::delete_by_status_and_root_kb_id(const DatabaseConnection& db,
                                                             std::int64_t knowledge_base_id,
                                                             const std::vector<DocumentStatus>& status) {
  pg::Params p;
  p.bind(knowledge_base_id).bind(status);
  const char* sql =
      "WITH RECURSIVE kb_tree AS (SELECT id FROM knowledge_base WHERE root_id = $1) "
      "DELETE FROM knowledge_documents WHERE status = ANY($2::document_status[]) "
      "AND knowledge_base_id IN (SELECT id FROM kb_tree)";
  return wrapped_then_logged(discard(db.query(sql, p)));
}

// Serialises the metadata and hands over to the text version below, so there is one UPDATE to
// maintain. Absent metadata is passed on as a default pg::Text.
Result<void> DocumentsQuery::update_doc_content_by_id(Session& tx, std::int64_t id,
                                                      const std::optional<std::string>& content,
                                                      std::int32_t token_count, std::optional<std::int32_t> total_pages,
                                                      const std::optional<pg::Json>& metadata) {
  return update_doc_content_with_metadata_text(tx, id, content, token_count, total_pages,
                                               metadata ? pg::Text(metadata->dump()) : pg::Text());
}

// Takes metadata that is already JSON text, which saves a caller holding such text from parsing it
// first. Only content is optional in effect: a null content keeps the stored one through COALESCE,
// while token_count, total_pages and metadata are overwritten on every call.
Result<void> DocumentsQuery::update_doc_content_with_metadata_text(Session& tx, std::int64_t id,
                                                                   const std::optional<std::string>& content,
                                                                   std::int32_t token_count,
                                                                   std::optional<std::int32_t> total_pages,
                                                                   pg::Text metadata_json) {
  TRACE_INFO(kTarget, "update_doc_content_by_id {}", id);
  pg::Params p;
  std::string sql = "UPDATE knowledge_documents SET content = COALESCE(" + p.add(content) +
                    ", content), token_count = " + p.add(token_count) + ", total_pages = " + p.add(total_pages);
  // The number must be read before bind_text takes it. Three values are bound above, so the
  // metadata becomes $4 and the id, added last, $5. The CAST is needed because the value travels
  // as text and the column is jsonb.
  const std::string metadata = "CAST($" + std::to_string(p.next()) + " AS jsonb)";
  p.bind_text(std::move(metadata_json));
  sql += ", metadata = " + metadata;
  sql += ", processed_at = CURRENT_TIMESTAMP WHERE id = " + p.add(id);
  auto r = tx.query(sql, p);
  // Logged here as well because this is the place where the document id is known; it must come
  // before r is moved from below.
  if (!r) TRACE_ERROR(kTarget, "update_doc_content_by_id doc_id {} error: {}", id, r.error().display());
  return wrapped_then_logged(discard(std::move(r)));
}

Result<void> DocumentsQuery::update_document_tmp_path(std::int64_t id, const std::string& tmp_path) {
  return update_document_tmp_path(get_db(), id, tmp_path);
}

// Success means the statement ran, not that a document with this id exists.
Result<void> DocumentsQuery::update_document_tmp_path(const DatabaseConnection& db, std::int64_t id,
                                                      const std::string& tmp_path) {
  TRACE_INFO(kTarget, "[db] [update_document_tmp_path] Updating tmp path. doc_id: {}", id);
  pg::Params p;
  // The time comes from this program's now(), whereas the status updates use the database's
  // CURRENT_TIMESTAMP, so the two kinds of update may follow slightly different clocks.
  std::string sql = "UPDATE knowledge_documents SET updated_at = " + p.add(now()) + ", tmp_path = " + p.add(tmp_path) +
                    " WHERE id = " + p.add(id);
  if (auto r = logged_then_wrapped(discard(db.query(sql, p))); !r) return r;
  TRACE_INFO(kTarget, "[db] [update_document_tmp_path] Successfully updated tmp path. doc_id: {}", id);
  return {};
}

// Replaces title, type and both paths in one statement inside the caller's transaction. An absent
// source_path is written as such and does not keep the old one.
Result<bool> DocumentsQuery::update_file_by_id(Session& tx, std::int64_t id, const std::string& title,
                                               DocumentType doc_type, const std::optional<std::string>& source_path,
                                               const std::string& tmp_path) {
  pg::Params p;
  std::string sql = "UPDATE knowledge_documents SET updated_at = " + p.add(now()) + ", title = " + p.add(title) +
                    ", doc_type = " + p.add(doc_type) + ", source_path = " + p.add(source_path) +
                    ", tmp_path = " + p.add(tmp_path) + " WHERE id = " + p.add(id) + " RETURNING id";
  auto r = logged_then_wrapped(tx.query(sql, p));
  if (!r) return tl::unexpected(r.error());
  // RETURNING yields one row for each row updated, so false means that no document has this id;
  // that is a valid result, not an error.
  return r->rows() > 0;
}

// Points tmp_path at the served path for any document, but source_path only where the base is not
// a folder. In a folder base the existing source_path is kept.
Result<void> DocumentsQuery::update_document_served_path(const DatabaseConnection& db, std::int64_t id,
                                                         const std::string& served_path) {
  TRACE_INFO(kTarget, "[db] [update_document_all_path] Updating all path. doc_id: {}", id);
  pg::Params p;
  // Bound once and its placeholder used twice, so both columns receive the same parameter.
  const std::string served = p.add(served_path);
  std::string sql = "UPDATE knowledge_documents SET updated_at = " + p.add(now()) + ", tmp_path = " + served +
                    ", source_path = CASE WHEN knowledge_base_id IN (SELECT id FROM knowledge_base WHERE is_folder) "
                    "THEN source_path ELSE " +
                    served + " END WHERE id = " + p.add(id);
  if (auto r = logged_then_wrapped(discard(db.query(sql, p))); !r) return r;
  TRACE_INFO(kTarget, "[db] [update_document_all_path] Successfully updated all path. doc_id: {}", id);
  return {};
}

// Returns one page of a base's documents in the given statuses, newest first. An empty status list
// gives an empty page.
Result<std::vector<DocumentModel>> DocumentsQuery::select_by_base_id_and_status(
    const DatabaseConnection& db, std::int64_t knowledge_base_id, const std::vector<DocumentStatus>& status,
    std::uint64_t page_size, std::uint64_t page) {
  auto offset = page_offset(page, page_size);
  TRACE_INFO(kTarget, "select select_documents_by_base_id_and_status by id: {}, page_size: {}, offset: {}, status: {}",
             knowledge_base_id, page_size, offset, names(status));
  pg::Params p;
  std::string cond = "knowledge_base_id = " + p.add(knowledge_base_id) + " AND status = ANY(" + p.add(status) + ")";
  // The id breaks ties between equal created_at values; without it, rows created at the same
  // instant could change places between two page reads and be shown twice or missed. The tail
  // continues the numbering of the same p as the condition, so both must go to select together
  // with it.
  std::string tail = "ORDER BY created_at DESC, id DESC LIMIT " + p.add(static_cast<std::int64_t>(page_size)) +
                     " OFFSET " + p.add(offset);
  return wrapped_then_logged(Docs::select(db, cond, p, tail));
}

Result<std::pair<DocumentStatus, std::int64_t>> DocumentsQuery::select_status_by_id(const DatabaseConnection& db,
                                                                                    std::int64_t document_id) {
  pg::Params p;
  auto r = db.query(
      "SELECT status::text, knowledge_base_id FROM knowledge_documents WHERE id = " + p.add(document_id) + " LIMIT 1",
      p);
  // As in the other single-row reads, this remains the result when the query finds no row.
  Result<std::pair<DocumentStatus, std::int64_t>> out = tl::unexpected(DataBaseErr::not_found());
  if (!r) {
    out = tl::unexpected(DataBaseErr(r.error()));
  } else if (r->rows() > 0) {
    auto s = r->row(0).get<DocumentStatus>(0);
    auto k = r->row(0).get<std::int64_t>(1);
    if (!s) out = tl::unexpected(DataBaseErr(s.error()));
    else if (!k) out = tl::unexpected(DataBaseErr(k.error()));
    else out = std::make_pair(*s, *k);
  }
  return log_err(std::move(out));
}

// Moves a document to another base and path, but only inside one tree: its current base and the
// target must both be the root or lie under it. With root 1, a document now in a base under root 8
// is left unchanged, and the call still reports success.
Result<void> DocumentsQuery::update_source_path_and_base_id_by_id(const DatabaseConnection& db, std::int64_t root_id,
                                                                  const std::string& source_path,
                                                                  std::int64_t knowledge_base_id,
                                                                  std::int64_t document_id) {
  pg::Params p;
  // The root must be bound first, because kRootTree has $1 written into its text. The WHERE clause
  // sees the row as it was before the update, so its knowledge_base_id is the old base while $3 is
  // the new one.
  p.bind(root_id).bind(source_path).bind(knowledge_base_id).bind(document_id);
  std::string sql = std::string(
                        "UPDATE knowledge_documents SET source_path = $2, knowledge_base_id = $3 "
                        "WHERE id = $4 AND knowledge_base_id IN ") +
                    kRootTree + " AND $3 IN " + kRootTree;
  return logged_then_wrapped(discard(db.query(sql, p)));
}

// Renames a document only if its base is the given root or lies under it; otherwise no row changes
// and the result is still a success. updated_at is not touched.
Result<void> DocumentsQuery::update_doc_title_by_id(const DatabaseConnection& db, std::int64_t root_id,
                                                    const std::string& title, std::int64_t document_id) {
  pg::Params p;
  // Here too the root has to be $1 for kRootTree, which puts the title at $2 and the document at
  // $3.
  p.bind(root_id).bind(title).bind(document_id);
  std::string sql =
      std::string("UPDATE knowledge_documents SET title = $2 WHERE id = $3 AND knowledge_base_id IN ") + kRootTree;
  return logged_then_wrapped(discard(db.query(sql, p)));
}

}  // namespace seaorm_db::query::knowledge::documents
