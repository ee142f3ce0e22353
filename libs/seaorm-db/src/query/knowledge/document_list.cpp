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

void add_range(std::vector<std::string>& parts, pg::Params& p, const char* column, const std::optional<TimeRange>& range,
               bool null_passes) {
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

Result<std::int64_t> count(const DatabaseConnection& db, const std::string& sql, const pg::Params& p) {
  auto r = wrapped_then_logged(db.query(sql, p));
  if (!r) return tl::unexpected(r.error());
  auto n = r->row(0).get<std::int64_t>(0);
  if (!n) return log_err(Result<std::int64_t>(tl::unexpected(DataBaseErr(n.error()))));
  return *n;
}

}  // namespace

Result<DocumentPage> DocumentListQuery::select_page(const DatabaseConnection& db,
                                                    const permission::ReadableDocuments& readable,
                                                    const DocumentFilter& filter, std::int64_t limit,
                                                    std::int64_t offset) {
  DocumentPage page;
  // Counted branch by branch: each branch reads through its own index, where one OR'ed
  // condition would scan the whole table.
  {
    pg::Params p;
    std::string sql;
    if (readable.everything) {
      sql = "SELECT count(*) FROM knowledge_documents d WHERE TRUE" + filter_condition(p, filter);
    } else {
      const std::string team = readable.team_branch(p) + filter_condition(p, filter);
      const std::string own = readable.own_branch(p) + filter_condition(p, filter);
      sql = "SELECT (SELECT count(*) FROM knowledge_documents d WHERE " + team +
            ") + (SELECT count(*) FROM knowledge_documents d WHERE " + own + ")";
    }
    auto total = count(db, sql, p);
    if (!total) return tl::unexpected(total.error());
    page.total = *total;
  }
  if (page.total == 0 || offset >= page.total || limit == 0) return page;

  pg::Params p;
  std::string sql = "SELECT " + listed_columns() + " FROM knowledge_documents d WHERE ";
  if (!readable.everything && page.total < kFewMatches) {
    // Few matches: walking the table backwards by id would pass most rows before it found
    // a page, so the matching ids are gathered through the branch indexes first.
    const std::string team = readable.team_branch(p) + filter_condition(p, filter);
    const std::string own = readable.own_branch(p) + filter_condition(p, filter);
    sql = "WITH matching AS MATERIALIZED (SELECT d.id FROM knowledge_documents d WHERE " + team +
          " UNION ALL SELECT d.id FROM knowledge_documents d WHERE " + own + ") " + sql +
          "d.id IN (SELECT id FROM matching ORDER BY id DESC LIMIT " + p.add(limit) + "::bigint OFFSET " +
          p.add(offset) + "::bigint) ORDER BY d.id DESC";
  } else {
    sql += readable.condition(p) + filter_condition(p, filter) + " ORDER BY d.id DESC LIMIT " + p.add(limit) +
           "::bigint OFFSET " + p.add(offset) + "::bigint";
  }
  auto r = wrapped_then_logged(db.query(sql, p));
  if (!r) return tl::unexpected(r.error());
  auto rows = Docs::from_result(*r);
  if (!rows) return log_err(Result<DocumentPage>(tl::unexpected(DataBaseErr(rows.error()))));
  page.rows = std::move(*rows);
  return page;
}

Result<std::vector<std::string>> DocumentListQuery::titles(const DatabaseConnection& db,
                                                          const permission::ReadableDocuments& readable) {
  pg::Params p;
  auto r = wrapped_then_logged(
      db.query("SELECT d.title FROM knowledge_documents d WHERE " + readable.condition(p) + " AND d.title <> ''", p));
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
