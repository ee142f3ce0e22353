#pragma once
// The pieces both knowledge-base searches build their vector-store request from: the
// payload filter (the requested lists, the default purpose and the caller's scope), the
// keyword prefetch and the per-query hybrid prefetches.
#include <optional>
#include <string>
#include <vector>

#include "points.pb.h"
#include "seaorm_db/query/permission.hpp"
#include "search/kb_search/embeddings.hpp"
#include "search/kb_search/types.hpp"
#include "search/search.hpp"
#include "tracing/tracing.hpp"

namespace search::kb_search {

using Prefetches = google::protobuf::RepeatedPtrField<qdrant::PrefetchQuery>;

// One info line naming the requested user, team and knowledge-base lists.
void log_search_conditions(const std::optional<SearchFilter>& filter, const char* target);

// The requested id lists are the `should` part (any of them); without a filter the
// default is chunks of the knowledge-QA purpose; unless the caller may read everything,
// a `must` keeps the points to the caller's own and those of the caller's teams.
qdrant::Filter build_filter(const std::optional<SearchFilter>& filter,
                            const seaorm_db::query::permission::SearchScope& scope, const char* target);

// With keywords and at least one query: one dense prefetch over the points whose text
// matches any keyword, nearest to the first query.
void add_keyword_prefetch(Prefetches& prefetch, const std::vector<std::string>& keywords,
                          const std::vector<std::vector<float>>& dense);

// One dense-plus-sparse prefetch per query, fused by reciprocal rank.
void add_hybrid_prefetches(Prefetches& prefetch, const QueryEmbeddings& embeddings);

// Fills what the chunk-level points query and the document-level grouped query share:
// collection, keyword and hybrid prefetches, filter, RRF over all prefetches, payload.
template <class Request>
void fill_hybrid_request(Request& request, const KBSearchParams& params, const std::vector<std::string>& keywords,
                         const QueryEmbeddings& embeddings, const char* target, const char* level_line) {
  TRACE_INFO(target, "Building search filters from conditions");
  auto filter = build_filter(params.filter, params.scope, target);
  TRACE_INFO(target, "Constructing search query with vector parameters");
  TRACE_INFO(target, "{}", level_line);
  request.set_collection_name(params.collection_name);
  add_keyword_prefetch(*request.mutable_prefetch(), keywords, embeddings.dense);
  add_hybrid_prefetches(*request.mutable_prefetch(), embeddings);
  TRACE_INFO(target, "Adding filter conditions to query");
  *request.mutable_filter() = std::move(filter);
  request.mutable_query()->set_fusion(qdrant::RRF);
  request.mutable_with_payload()->set_enable(true);
}

}  // namespace search::kb_search
