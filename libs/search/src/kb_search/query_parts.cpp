/*
 * Builds the parts of a Qdrant hybrid query: the filter that limits which points may match, and
 * the prefetches that collect candidates. The filter joins what the caller asked for with what the
 * caller's permission scope allows. Keywords add a single prefetch, while each query adds one that
 * fuses its dense and sparse candidates. The vector names "dense" and "sparse" and the payload
 * keys have to match those of the collection.
 */
#include "search/kb_search/query_parts.hpp"

#include <algorithm>

#include "tracing/tracing.hpp"

namespace search::kb_search {

namespace {

constexpr const char* kPrefetchTarget = "search::kb_search::prefetch";
constexpr std::uint64_t kCandidatesPerVector = 1000;
constexpr std::uint64_t kFusedPerQuery = 100;
constexpr std::uint64_t kKeywordCandidates = 1000;
constexpr std::uint64_t kKeywordNearest = 100;

// The outer integers() selects the kind of match and the inner one is its list; a point matches
// when its value is any of the ids.
qdrant::Condition any_integer(const std::string& key, const std::vector<std::int64_t>& ids) {
  qdrant::Condition c;
  c.mutable_field()->set_key(key);
  auto* list = c.mutable_field()->mutable_match()->mutable_integers()->mutable_integers();
  list->Add(ids.begin(), ids.end());
  return c;
}

qdrant::Condition any_keyword(const std::string& key, const std::vector<std::string>& words) {
  qdrant::Condition c;
  c.mutable_field()->set_key(key);
  auto* list = c.mutable_field()->mutable_match()->mutable_keywords()->mutable_strings();
  for (const auto& w : words) *list->Add() = w;
  return c;
}

// The caller's own points, or those of a team the caller holds a role in.
qdrant::Condition scope_condition(const seaorm_db::query::permission::SearchScope& scope) {
  // The alternatives sit in a nested filter, so that this condition can be added as a must: one of
  // them has to hold, whatever else the outer filter contains. The user id is added in any case,
  // so the nested filter is not empty even without teams.
  qdrant::Condition c;
  auto* inner = c.mutable_filter();
  if (!scope.team_ids.empty()) *inner->add_should() = any_integer("team_id", scope.team_ids);
  *inner->add_should() = any_integer("user_id", {scope.user_id});
  return c;
}

std::string debug_conditions(const google::protobuf::RepeatedPtrField<qdrant::Condition>& conditions) {
  std::string out = "[";
  for (int i = 0; i < conditions.size(); ++i) out += (i ? ", " : "") + conditions[i].ShortDebugString();
  return out + "]";
}

}  // namespace

void log_search_conditions(const std::optional<SearchFilter>& filter, const char* target) {
  if (!filter) {
    TRACE_INFO(target, "No search conditions specified");
    return;
  }
  TRACE_INFO(target, "Search conditions - user_ids: {}, team_ids: {}, knowledge_base_ids: {}",
             debug_ids(filter->user_ids), debug_ids(filter->team_ids), debug_ids(filter->knowledge_base_ids));
}

qdrant::Filter build_filter(const std::optional<SearchFilter>& filter,
                            const seaorm_db::query::permission::SearchScope& scope, const char* target) {
  TRACE_INFO(target, "Building Qdrant filter from search conditions: {}",
             filter ? "Some(" + filter->debug() + ")" : std::string("None"));
  qdrant::Filter out;
  // The restriction to the purpose "knowledge_qa" belongs to this path; a filter that is present
  // but has no ids gets the scope condition alone.
  if (!filter) {
    TRACE_DEBUG(target, "No search conditions provided, creating default filter with purposes only");
    *out.add_must() = any_keyword("purposes", {"knowledge_qa"});
    if (!scope.everything) *out.add_must() = scope_condition(scope);
    return out;
  }
  // The lists are held by reference, so `filter` must outlive them, as it does within this call.
  struct List {
    const IdList& ids;
    const char* name;
    const char* key;
  };
  const List lists[] = {{filter->doc_ids, "doc_ids", "document_id"},
                        {filter->team_ids, "team_ids", "team_id"},
                        {filter->user_ids, "user_ids", "user_id"},
                        {filter->knowledge_base_ids, "knowledge_base_ids", "knowledge_base_id"}};
  std::vector<qdrant::Condition> conditions;
  for (const auto& l : lists) {
    if (!l.ids) {
      TRACE_DEBUG(target, "No {} condition provided", l.name);
    } else if (l.ids->empty()) {
      TRACE_DEBUG(target, "Skipping empty {} filter", l.name);
    } else {
      TRACE_DEBUG(target, "Adding filter for {}: {}", l.name, debug_ids(*l.ids));
      conditions.push_back(any_integer(l.key, *l.ids));
    }
  }
  TRACE_INFO(target, "Created {} should filter conditions", conditions.size());
  // The lists widen each other instead of narrowing: doc_ids {5} with team_ids {2} matches points
  // of document 5 or of team 2. The scope is a must, so it still applies to both.
  if (!conditions.empty()) {
    TRACE_DEBUG(target, "Adding should conditions to filter");
    for (auto& c : conditions) *out.add_should() = std::move(c);
  }
  if (!scope.everything) *out.add_must() = scope_condition(scope);
  if (tracing::enabled(spdlog::level::info, target)) TRACE_INFO(target, "filter.must: {}", debug_conditions(out.must()));
  return out;
}

// Works from the inside out: the inner prefetch gathers up to 1000 points whose text matches a
// keyword, and the outer query ranks those against the dense vector and keeps the nearest 100.
// Without a vector there is nothing to rank by, so nothing is added.
void add_keyword_prefetch(Prefetches& prefetch, const std::vector<std::string>& keywords,
                          const std::vector<std::vector<float>>& dense) {
  if (keywords.empty() || dense.empty()) return;
  TRACE_DEBUG(kPrefetchTarget, "Adding dense vector query and keyword prefetch");
  qdrant::PrefetchQuery outer;
  auto* data = outer.mutable_query()->mutable_nearest()->mutable_dense()->mutable_data();
  // The first query's vector stands for all queries here.
  data->Add(dense.front().begin(), dense.front().end());
  outer.set_using_("dense");
  outer.set_limit(kKeywordNearest);
  auto* inner = outer.add_prefetch();
  for (const auto& k : keywords) {
    // Keywords are should conditions, so a point needs to match just one of them.
    auto* field = inner->mutable_filter()->add_should()->mutable_field();
    field->set_key("text");
    field->mutable_match()->set_text(k);
  }
  inner->set_limit(kKeywordCandidates);
  *prefetch.Add() = std::move(outer);
}

// The three lists in `embeddings` are read with the same i, so sparse_indices and sparse_values
// must be at least as long as dense.
void add_hybrid_prefetches(Prefetches& prefetch, const QueryEmbeddings& embeddings) {
  for (std::size_t i = 0; i < embeddings.dense.size(); ++i) {
    auto* hybrid = prefetch.Add();
    auto* dense = hybrid->add_prefetch();
    const auto& d = embeddings.dense[i];
    dense->mutable_query()->mutable_nearest()->mutable_dense()->mutable_data()->Add(d.begin(), d.end());
    dense->set_using_("dense");
    dense->set_limit(kCandidatesPerVector);
    auto* sparse = hybrid->add_prefetch();
    auto* sv = sparse->mutable_query()->mutable_nearest()->mutable_sparse();
    const auto& idx = embeddings.sparse_indices[i];
    const auto& val = embeddings.sparse_values[i];
    // Indices and values must pair up, so both are cut to the shorter length: 5 indices with 4
    // values send 4 pairs.
    const std::size_t pairs = std::min(idx.size(), val.size());
    sv->mutable_indices()->Add(idx.begin(), idx.begin() + static_cast<std::ptrdiff_t>(pairs));
    sv->mutable_values()->Add(val.begin(), val.begin() + static_cast<std::ptrdiff_t>(pairs));
    sparse->set_using_("sparse");
    sparse->set_limit(kCandidatesPerVector);
    // Reciprocal rank fusion goes by position in each candidate list, so dense and sparse scores
    // need no common scale. Up to 1000 candidates from each side are reduced to 100.
    hybrid->mutable_query()->set_fusion(qdrant::RRF);
    hybrid->set_limit(kFusedPerQuery);
  }
}

}  // namespace search::kb_search
