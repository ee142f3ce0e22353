/*
 * Turns Qdrant points into hits, removes hits whose document is inactive, and cuts the requested
 * page out of the rest. The inactive ids can be read beforehand with read_inactive_documents and
 * handed to drop_inactive_documents; when that set is unknown, the ids of the hits at hand are
 * looked up instead. A failure of the early read therefore costs a second query, while a failure
 * of the later look-up is returned as an error.
 */
#include "search/kb_search/hits.hpp"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "blocking/pool.hpp"
#include "seaorm_db/connection.hpp"
#include "tracing/tracing.hpp"

namespace search::kb_search {

namespace {

// A payload value of another kind gives no value rather than 0, so a document_id stored as the
// string "7" counts as absent.
std::optional<std::int64_t> integer(const qdrant::Value& v) {
  if (v.kind_case() == qdrant::Value::kIntegerValue) return v.integer_value();
  return std::nullopt;
}

// Moved out of the point, which is read once.
std::optional<std::string> text(qdrant::Value& v) {
  if (v.kind_case() == qdrant::Value::kStringValue) return std::move(*v.mutable_string_value());
  return std::nullopt;
}

}  // namespace

// Never fails: a missing or mistyped field leaves its member unset, and a missing text is logged
// while the hit is still returned.
KBSearchResult hit_from_point(qdrant::ScoredPoint point, const char* target) {
  KBSearchResult hit;
  bool has_text = false;
  // One walk over the payload rather than a hashed look-up per field.
  for (auto& [key, value] : *point.mutable_payload()) {
    if (key == "text") {
      if (auto t = text(value)) {
        hit.text = std::move(*t);
        has_text = true;
      }
    } else if (key == "purposes") {
      if (value.has_list_value())
        for (const auto& item : value.list_value().values())
          if (item.kind_case() == qdrant::Value::kStringValue) hit.purpose.push_back(item.string_value());
    } else if (key == "document_id") {
      hit.document_id = integer(value);
    } else if (key == "chunk_index") {
      hit.chunk_index = integer(value);
    } else if (key == "file_name") {
      hit.file_name = text(value);
    } else if (key == "section_name") {
      hit.section_name = text(value);
    }
  }
  if (!has_text) TRACE_WARN(target, "Text field is missing or invalid in search result");
  // A point with a numeric id leaves uuid as it was constructed.
  if (point.has_id() && point.id().has_uuid()) hit.uuid = point.id().uuid();
  hit.score = point.score();
  return hit;
}

namespace {

constexpr const char* kTarget = "search::kb_search::hits";

// Notes and hits without a document id are outside the activity check and so are kept. A true
// result also guarantees that document_id can be dereferenced, which the callers below rely on.
bool names_document(const KBSearchResult& h) { return h.document_id && purpose(h) != DocumentPurpose::Note; }

// One unreadable id fails the whole set, so a partial set is not mistaken for the full one.
Result<std::unordered_set<std::int64_t>> ids_of(const seaorm_db::pg::Result& rows) {
  std::unordered_set<std::int64_t> out;
  out.reserve(static_cast<std::size_t>(rows.rows()));
  for (int i = 0; i < rows.rows(); ++i) {
    auto id = rows.row(i).get<std::int64_t>("id");
    if (!id) return tl::unexpected(general_error("query db error: " + id.error().display()));
    out.insert(*id);
  }
  return out;
}

// The hits' documents that are inactive, read over their ids.
boost::asio::awaitable<Result<std::unordered_set<std::int64_t>>> look_up_inactive(
    const std::vector<KBSearchResult>& hits) {
  std::vector<std::int64_t> ids;
  for (const auto& h : hits)
    if (names_document(h)) ids.push_back(*h.document_id);
  // unique removes just neighbouring repeats, hence the sort first: 7, 3, 7 becomes 3, 7, 7 and
  // then 3, 7.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  auto look_up = [&]() -> Result<std::unordered_set<std::int64_t>> {
    seaorm_db::pg::Params p;
    const std::string sql = "SELECT id FROM knowledge_documents WHERE id = ANY(" + p.add(ids) + ") AND NOT is_active";
    auto r = seaorm_db::get_db().query(sql, p);
    if (!r) return tl::unexpected(general_error("query db error: " + r.error().display()));
    return ids_of(*r);
  };
  co_return co_await blocking::run(look_up);
}

}  // namespace

// No value means "not known", which is different from an empty set, meaning that no document is
// inactive. Too many rows, a failed query and an unreadable id all lead to "not known".
InactiveDocuments read_inactive_documents() {
  // One row more than the limit is asked for, so that a cut-off list can be told from a complete
  // one: with a limit of 100, 100 rows are the whole set and 101 mean there may be more.
  const std::string sql =
      "SELECT id FROM knowledge_documents WHERE NOT is_active LIMIT " + std::to_string(kKnownInactiveLimit + 1);
  auto r = seaorm_db::get_db().query(sql);
  if (!r) {
    TRACE_WARN(kTarget, "Inactive documents not read beforehand, looking up the hits instead: {}",
               r.error().display());
    return std::nullopt;
  }
  if (static_cast<std::size_t>(r->rows()) > kKnownInactiveLimit) return std::nullopt;
  auto ids = ids_of(*r);
  if (!ids) return std::nullopt;
  return std::move(*ids);
}

boost::asio::awaitable<Result<std::vector<KBSearchResult>>> drop_inactive_documents(std::vector<KBSearchResult> hits,
                                                                                    InactiveDocuments known) {
  // Without a hit that names a document there is nothing to check, and the database is left alone.
  if (std::none_of(hits.begin(), hits.end(), names_document)) co_return hits;
  if (!known) {
    auto found = co_await look_up_inactive(hits);
    if (!found) co_return tl::unexpected(std::move(found.error()));
    known = std::move(*found);
  }
  if (known->empty()) co_return hits;
  std::erase_if(hits, [&](const KBSearchResult& h) { return names_document(h) && known->contains(*h.document_id); });
  co_return hits;
}

void log_full_results(const std::vector<KBSearchResult>& hits, const char* target) {
  // Joining the debug text of all hits is costly, so it is skipped unless it would be logged.
  if (!tracing::enabled(spdlog::level::debug, target)) return;
  std::string all;
  for (const auto& h : hits) all += (all.empty() ? "" : ", ") + h.debug();
  TRACE_DEBUG(target, "Full search results: [{}]", all);
}

std::vector<KBSearchResult> paginate_results(std::vector<KBSearchResult> hits, std::uint64_t offset,
                                             std::uint64_t limit) {
  if (offset >= hits.size()) return {};
  auto first = hits.begin() + static_cast<std::ptrdiff_t>(offset);
  // The limit is clamped to what is left: 25 hits with offset 20 and limit 10 give min(10, 5) = 5,
  // the hits 20 to 24. The check above keeps `first` inside the list, and a huge limit cannot run
  // past the end.
  auto last = first + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(limit, hits.end() - first));
  return std::vector<KBSearchResult>(std::make_move_iterator(first), std::make_move_iterator(last));
}

}  // namespace search::kb_search
