#include "seaorm_db/query/knowledge/document_list.hpp"

#include "seaorm_db/connection.hpp"

namespace seaorm_db::query::knowledge::document_list {

namespace {

using Docs = entities::knowledge_documents::Ops;
using Model = entities::knowledge_documents::Model;

// Below this many matches a page is found through the matching ids rather than by id order.
constexpr std::int64_t kFewMatches = 2000;

// Every column but the two large ones, which a listing never shows.
std::string listed_columns() {
  std::string out;
  Model m;
  entities::knowledge_documents::Entity::visit(m, [&](const char* name, auto& field) {
    using T = std::decay_t<decltype(field)>;
    if (!out.empty()) out += ", ";
    const std::string column(name);
    if (column == "content") out += "NULL::text AS content";
    else if (column == "metadata") out += "'{}'::jsonb AS metadata";
    else out += detail::select_expr<T>("d", name, column);
  });
  return out;
}

template <class E>
std::string enum_array(pg::Params& p, const std::vector<E>& values) {
  return p.add(values) + "::" + pg::Value<std::vector<E>>::array_cast();
}

std::string like(pg::Params& p, const std::string& text) { return "'%' || " + p.add(text) + "::text || '%'"; }

void add_range(std::vector<std::string>& parts, pg::Params& p, const char* column,
               const std::optional<TimeRange>& range, bool null_passes) {
  if (!range) return;
  const std::string col = std::string("d.") + column;
  auto bound = [&](const std::optional<Timestamp>& t, const char* op) {
    if (!t) return;
    const std::string test = col + " " + op + " " + p.add(*t) + "::timestamptz";
    parts.push_back(null_passes ? "(" + col + " IS NULL OR " + test + ")" : test);
  };
  bound(range->start, ">=");
  bound(range->end, "<=");
}

std::string filter_condition(pg::Params& p, const DocumentFilter& f) {
  std::vector<std::string> parts;
  if (f.knowledge_base_id) parts.push_back("d.knowledge_base_id = " + p.add(*f.knowledge_base_id) + "::bigint");
  if (f.title_like) parts.push_back("d.title ILIKE " + like(p, *f.title_like));
  if (f.source_type) parts.push_back("d.source_type = ANY(" + enum_array(p, *f.source_type) + ")");
  if (f.doc_type) parts.push_back("d.doc_type = ANY(" + enum_array(p, *f.doc_type) + ")");
  if (f.purposes) parts.push_back("d.purposes && " + enum_array(p, *f.purposes));
  if (f.splitter_name_like) parts.push_back("d.splitter_name ILIKE " + like(p, *f.splitter_name_like));
  if (f.file_size_min) parts.push_back("d.file_size >= " + p.add(*f.file_size_min) + "::bigint");
  if (f.file_size_max) parts.push_back("d.file_size <= " + p.add(*f.file_size_max) + "::bigint");
  if (f.chunk_size) parts.push_back("d.chunk_size = " + p.add(*f.chunk_size) + "::integer");
  if (f.chunk_overlap) parts.push_back("d.chunk_overlap = " + p.add(*f.chunk_overlap) + "::integer");
  if (f.hash_md5) parts.push_back("d.hash_md5 = " + p.add(*f.hash_md5) + "::text");
  if (f.tags) parts.push_back("d.tags && " + p.add(*f.tags) + "::text[]");
  if (f.status) parts.push_back("d.status = ANY(" + enum_array(p, *f.status) + ")");
  if (f.status_message_like) parts.push_back("d.status_message ILIKE " + like(p, *f.status_message_like));
  if (f.is_active) parts.push_back("d.is_active = " + p.add(*f.is_active) + "::boolean");
  if (f.created_by_user_id) parts.push_back("d.created_by_user_id = " + p.add(*f.created_by_user_id) + "::bigint");
  add_range(parts, p, "processed_at", f.processed_at, true);
  add_range(parts, p, "created_at", f.created_at, false);
  add_range(parts, p, "updated_at", f.updated_at, false);
  if (f.doc_ids) parts.push_back("d.id = ANY(" + p.add(*f.doc_ids) + "::bigint[])");
  std::string out;
  for (const auto& part : parts) out += " AND " + part;
  return out;
}

// A filter whose matches are usually few: a pattern, one knowledge base, one creator, one
// digest, listed ids.
bool narrowing(const DocumentFilter& f) {
  return f.title_like || f.splitter_name_like || f.status_message_like || f.knowledge_base_id || f.created_by_user_id ||
         f.doc_ids || f.hash_md5;
}

}  // namespace

Result<DocumentPage> DocumentListQuery::select_page(const DatabaseConnection& db,
                                                    const permission::ReadableDocuments& readable,
                                                    const DocumentFilter& filter, std::int64_t limit,
                                                    std::int64_t offset) {
  // The matches are the sum of two disjoint branches, each read through its own index,
  // where one OR'ed condition would scan the whole table. A page's ids are taken from the
  // matches themselves below kFewMatches (walking the table backwards would pass most rows
  // before it found a page), else along the primary key. Count and page are one
  // statement: a narrowing filter gathers its matches once for both; otherwise each
  // branch is counted from its index and the matches are read only for a small page.
  const bool gathered = narrowing(filter);
  const std::string base = "SELECT d.id FROM knowledge_documents d WHERE ";
  auto matches = [&](pg::Params& p) {
    if (readable.everything) return base + "TRUE" + filter_condition(p, filter);
    return base + readable.team_branch(p) + filter_condition(p, filter) + " UNION ALL " + base +
           readable.own_branch(p) + filter_condition(p, filter);
  };
  // The page's ids as an array, once `total` is known.
  auto page_ids = [&](pg::Params& p, const std::string& total) {
    const std::string lim = p.add(limit) + "::bigint";
    const std::string off = p.add(offset) + "::bigint";
    return "CASE WHEN " + total + " = 0 OR " + off + " >= " + total + " OR " + lim + " = 0 THEN '{}'::bigint[] WHEN " +
           total + " < " + std::to_string(kFewMatches) + " THEN ARRAY(SELECT id FROM matching ORDER BY id DESC LIMIT " +
           lim + " OFFSET " + off + ") ELSE ARRAY(" + base + readable.condition(p) + filter_condition(p, filter) +
           " ORDER BY d.id DESC LIMIT " + lim + " OFFSET " + off + ") END";
  };
  // The count: over the gathered matches, or per branch straight from its index.
  auto counted = [&](pg::Params& p) -> std::string {
    if (gathered) return "SELECT count(*) AS total FROM matching";
    const std::string count = "(SELECT count(*) FROM knowledge_documents d WHERE ";
    if (readable.everything) return "SELECT " + count + "TRUE" + filter_condition(p, filter) + ") AS total";
    return "SELECT " + count + readable.team_branch(p) + filter_condition(p, filter) + ") + " + count +
           readable.own_branch(p) + filter_condition(p, filter) + ") AS total";
  };
  auto folder_test = [&](pg::Params& p) -> std::string {
    if (!filter.knowledge_base_id) return "false";
    return "coalesce((SELECT kb.is_folder FROM knowledge_base kb WHERE kb.id = " + p.add(*filter.knowledge_base_id) +
           "), false)";
  };
  DocumentPage page;
  pg::Params p;
  const std::string sql = "WITH matching AS " + std::string(gathered ? "" : "NOT ") + "MATERIALIZED (" + matches(p) +
                          "), counted AS MATERIALIZED (" + counted(p) + "), paged AS (SELECT total, " +
                          page_ids(p, "total") + " AS ids FROM counted) SELECT paged.total AS listed_total, " +
                          folder_test(p) + " AS listed_in_folder, " + listed_columns() +
                          " FROM paged LEFT JOIN knowledge_documents d ON d.id = ANY(paged.ids) ORDER BY d.id DESC";
  auto r = wrapped_then_logged(db.read(sql, p));
  if (!r) return tl::unexpected(r.error());
  for (int i = 0; i < r->rows(); ++i) {
    const pg::Row row = r->row(i);
    if (i == 0) {
      auto total = row.get<std::int64_t>("listed_total");
      if (!total) return log_err(Result<DocumentPage>(tl::unexpected(DataBaseErr(total.error()))));
      page.total = *total;
      auto in_folder = row.get<bool>("listed_in_folder");
      if (!in_folder) return log_err(Result<DocumentPage>(tl::unexpected(DataBaseErr(in_folder.error()))));
      page.base_is_folder = *in_folder;
    }
    auto id = row.get<std::optional<std::int64_t>>("id");
    if (!id) return log_err(Result<DocumentPage>(tl::unexpected(DataBaseErr(id.error()))));
    if (!*id) continue;  // an empty page: the one row carries the count alone
    auto doc = Docs::from_row(row);
    if (!doc) return log_err(Result<DocumentPage>(tl::unexpected(DataBaseErr(doc.error()))));
    page.rows.push_back(std::move(*doc));
  }
  return page;
}

Result<std::vector<std::string>> DocumentListQuery::titles(const DatabaseConnection& db,
                                                           const permission::ReadableDocuments& readable) {
  pg::Params p;
  auto r = wrapped_then_logged(
      db.read("SELECT d.title FROM knowledge_documents d WHERE " + readable.condition(p) + " AND d.title <> ''", p));
  if (!r) return tl::unexpected(r.error());
  std::vector<std::string> out;
  out.reserve(r->rows());
  for (int i = 0; i < r->rows(); ++i) {
    auto title = r->row(i).get<std::string>(0);
    if (!title) return log_err(Result<std::vector<std::string>>(tl::unexpected(DataBaseErr(title.error()))));
    out.push_back(std::move(*title));
  }
  return out;
}

}  // namespace seaorm_db::query::knowledge::document_list
