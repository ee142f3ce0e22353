// The query forms of hybrid search: nearest-neighbour levels, prefetches that feed
// rescoring or rank fusion, and filters that narrow every level below them.
#include <algorithm>
#include <cmath>
#include <functional>

#include "vector_server/collection.hpp"
#include "vector_server/request_fields.hpp"

namespace vector_server {

namespace {

constexpr int kMaxQueryDepth = 8;
// Rank-fusion constant used when the request names none.
constexpr double kDefaultRrfK = 2.0;

QueryNode node_of(const qdrant::PrefetchQuery& p) {
  QueryNode n;
  n.prefetch = &p.prefetch();
  n.query = p.has_query() ? &p.query() : nullptr;
  n.using_name = p.has_using_() ? p.using_() : std::string();
  n.filter = p.has_filter() ? &p.filter() : nullptr;
  n.params = p.has_params() ? &p.params() : nullptr;
  if (p.has_score_threshold()) n.score_threshold = p.score_threshold();
  n.limit = p.has_limit() ? p.limit() : 10;
  return n;
}

bool all_finite(const google::protobuf::RepeatedField<float>& values) {
  return std::all_of(values.begin(), values.end(), [](float x) { return std::isfinite(x); });
}

// Sorts the best `limit` entries by `by_rank` and drops the rest. Fused lists hold
// thousands of entries and many equal scores, whose order needs the point ids: the cut
// is found by score alone, and only what survives it is ranked in full.
template <typename Rank>
void keep_top(std::vector<Scored>& v, std::size_t limit, Rank&& by_rank) {
  if (limit == 0) {
    v.clear();
    return;
  }
  if (v.size() > limit) {
    auto by_score = [](const Scored& a, const Scored& b) { return a.score > b.score; };
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(limit - 1), v.end(), by_score);
    const float cut = v[limit - 1].score;
    v.erase(std::partition(v.begin() + static_cast<std::ptrdiff_t>(limit), v.end(),
                           [&](const Scored& s) { return s.score >= cut; }),
            v.end());
  }
  std::sort(v.begin(), v.end(), by_rank);
  if (v.size() > limit) v.resize(limit);
}

// The points whose document frequencies weigh a sparse query, when the request names them.
const qdrant::Filter* idf_corpus(const QueryNode& node) {
  if (!node.params || !node.params->has_idf() || !node.params->idf().has_corpus()) return nullptr;
  return &node.params->idf().corpus();
}

bool is_fusion(const qdrant::Query* q) {
  return q && (q->variant_case() == qdrant::Query::kFusion || q->variant_case() == qdrant::Query::kRrf);
}

// A query kind other than nearest and fusion, refused by its name.
Result<> refuse_kind(const qdrant::Query& q) {
  if (q.variant_case() == qdrant::Query::kNearest || is_fusion(&q)) return {};
  const auto* variant = q.GetDescriptor()->FindFieldByNumber(q.variant_case());
  return unsupported(variant ? "query." + variant->name() : std::string("query"));
}

}  // namespace

bool Collection::score_ascending(const QueryNode& node) const {
  if (!node.query || node.query->variant_case() != qdrant::Query::kNearest) return false;
  if (!node.query->nearest().has_dense()) return false;
  auto it = dense_.find(node.using_name);
  return it != dense_.end() &&
         (it->second->distance() == qdrant::Euclid || it->second->distance() == qdrant::Manhattan);
}

Result<> Collection::check_query(const QueryNode& node, int depth) const {
  if (depth > kMaxQueryDepth) return invalid("Prefetches nested too deeply");
  if (node.filter)
    if (auto e = validate_filter(*node.filter)) return invalid("Bad filter: " + *e);
  // The request's own limit is checked by its reader: here it may include the offset.
  if (depth > 0)
    if (auto r = strict_mode().check_limit(node.limit, "prefetch.limit"); !r) return r;
  // The kind first: what the level's other fields mean depends on it.
  if (node.query)
    if (auto r = refuse_kind(*node.query); !r) return r;
  // What only a level that ranks points by a vector uses, at a level that does not.
  const std::string at = depth == 0 ? "" : "prefetch.";
  const bool by_vector = node.query && node.query->has_nearest();
  if (!node.using_name.empty() && !by_vector)
    return invalid("Bad request: `" + at + "using` names the vector of a nearest query, and this level has none");
  if (node.params && !by_vector)
    return invalid("Bad request: `" + at + "params` apply to a nearest query, and this level has none");
  if (node.score_threshold && !node.query)
    return invalid("Bad request: `" + at + "score_threshold` needs a query whose scores it bounds");
  if (node.params) {
    // Every point is searched, indexed or not, which is what indexed_only permits too.
    if (auto r = only_fields(*node.params, {"hnsw_ef", "exact", "indexed_only", "idf"}, "params."); !r) return r;
    if (auto r = only_fields(node.params->idf(), {"corpus"}, "params.idf."); !r) return r;
    const bool sparse_by_idf = node.query && node.query->has_nearest() && node.query->nearest().has_sparse() &&
                               sparse_.count(node.using_name) && sparse_.at(node.using_name).weighs_by_idf();
    if (node.params->has_idf() && !sparse_by_idf)
      return invalid("Bad request: `params.idf` applies only to a sparse vector with the IDF modifier");
    if (const auto* corpus = idf_corpus(node))
      if (auto e = validate_filter(*corpus)) return invalid("Bad filter in `params.idf.corpus`: " + *e);
  }
  bool has_prefetch = node.prefetch && !node.prefetch->empty();
  if (has_prefetch)
    for (const auto& p : *node.prefetch) {
      if (auto r = only_fields(p, {"prefetch", "query", "using", "filter", "params", "score_threshold", "limit"},
                               "prefetch.");
          !r)
        return r;
      if (p.has_limit() && p.limit() == 0) return invalid("Bad request: `prefetch.limit` must be at least 1");
      if (auto r = check_query(node_of(p), depth + 1); !r) return r;
    }
  if (!node.query) return {};
  switch (node.query->variant_case()) {
    case qdrant::Query::kNearest: {
      const auto& in = node.query->nearest();
      if (in.has_dense()) {
        auto it = dense_.find(node.using_name);
        if (it == dense_.end())
          return invalid("Not existing dense vector name: " + quoted_vector_name(node.using_name));
        if (static_cast<std::size_t>(in.dense().data_size()) != it->second->dim())
          return invalid("Wrong input: Vector dimension error: expected dim: " + std::to_string(it->second->dim()) +
                         ", got " + std::to_string(in.dense().data_size()));
        if (!all_finite(in.dense().data())) return invalid("Query vector holds a value that is not a finite number");
        return {};
      }
      if (in.has_sparse()) {
        if (!sparse_.count(node.using_name))
          return invalid("Not existing sparse vector name: " + quoted_vector_name(node.using_name));
        if (in.sparse().indices_size() != in.sparse().values_size())
          return invalid("Sparse query vector: indices and values differ in length");
        if (!all_finite(in.sparse().values()))
          return invalid("Sparse query vector holds a value that is not a finite number");
        std::vector<std::uint32_t> idx(in.sparse().indices().begin(), in.sparse().indices().end());
        std::sort(idx.begin(), idx.end());
        if (std::adjacent_find(idx.begin(), idx.end()) != idx.end())
          return invalid("Sparse query vector repeats an index");
        return {};
      }
      return invalid("Only dense and sparse query vectors are supported");
    }
    case qdrant::Query::kFusion:
      if (node.query->fusion() != qdrant::RRF)
        return unsupported("query.fusion", "only reciprocal rank fusion (RRF) is");
      [[fallthrough]];
    case qdrant::Query::kRrf:
      if (!has_prefetch) return invalid("Fusion needs prefetches to fuse");
      if (node.query->has_rrf()) {
        const auto& rrf = node.query->rrf();
        if (rrf.has_k() && rrf.k() == 0) return invalid("Bad request: `rrf.k` must be at least 1");
        if (rrf.weights_size() != 0 && rrf.weights_size() != node.prefetch->size())
          return invalid("Bad request: `rrf.weights` must hold one weight per prefetch");
        if (!std::all_of(rrf.weights().begin(), rrf.weights().end(),
                         [](float w) { return std::isfinite(w) && w >= 0.0f; }))
          return invalid("Bad request: `rrf.weights` must be finite numbers of 0 or more");
      }
      return {};
    default: return refuse_kind(*node.query);
  }
}

std::vector<double> Collection::sparse_weights(const SparseSpace& space, const SparseVec& query,
                                               const QueryNode& node) const {
  const auto* corpus = idf_corpus(node);
  if (!corpus) return space.weigh(query);
  const SlotSet points = mask(corpus);
  return space.weigh(query, &points);
}

std::vector<Scored> Collection::nearest(const QueryNode& node, const SlotSet& allowed, std::size_t limit,
                                        TaskPool* pool) const {
  const auto& in = node.query->nearest();
  std::vector<std::pair<float, std::uint32_t>> found;
  if (in.has_dense()) {
    const auto& space = *dense_.at(node.using_name);
    std::size_t ef = node.params && node.params->has_hnsw_ef() ? node.params->hnsw_ef()
                                                                   : default_search_list(space.indexed_count());
    bool exact = node.params && node.params->has_exact() && node.params->exact();
    found = space.search(space.prepare(in.dense().data().data()), limit, allowed, ef, exact, pool);
  } else {
    const auto& space = sparse_.at(node.using_name);
    const auto q = to_sparse(in.sparse().indices(), in.sparse().values());
    found = space.search(q, sparse_weights(space, q, node), limit, allowed, pool);
  }
  std::vector<Scored> out;
  out.reserve(found.size());
  for (auto& [s, slot] : found) out.push_back({s, slot});
  return out;
}

// One level of a query tree. The allowed set only ever narrows on the way down: a
// prefetch sees its parent's filter and its own, so a filter given at the top holds for
// every candidate list below it. A level then does one of four things: fuse its
// prefetches' rankings, rescore the union of their candidates with its own vector,
// concatenate them (no query), or, without prefetches, search or list the points itself.
std::vector<Scored> Collection::run(const QueryNode& node, const SlotSet& parent, TaskPool* pool) const {
  SlotSet allowed = parent;
  if (node.filter) allowed &= mask(node.filter);
  const bool ascending = score_ascending(node);
  // Distances are kept negated so that "higher is better" holds for every space; the
  // threshold a client gives is a distance, hence the sign flip.
  auto passes = [&](float s) {
    if (!node.score_threshold) return true;
    return ascending ? -s <= *node.score_threshold : s >= *node.score_threshold;
  };
  auto by_rank = [&](const Scored& a, const Scored& b) {
    if (a.score != b.score) return a.score > b.score;
    return ids_.key(a.slot) < ids_.key(b.slot);
  };

  std::vector<Scored> out;
  const bool has_prefetch = node.prefetch && !node.prefetch->empty();
  if (has_prefetch) {
    // Prefetches are independent: evaluate them side by side.
    std::vector<std::vector<Scored>> lists(static_cast<std::size_t>(node.prefetch->size()));
    std::vector<std::function<void()>> tasks;
    for (int i = 0; i < node.prefetch->size(); ++i)
      tasks.emplace_back(
          [&, i] { lists[static_cast<std::size_t>(i)] = run(node_of(node.prefetch->Get(i)), allowed, pool); });
    if (pool && tasks.size() > 1) {
      pool->run_all(tasks);
    } else {
      for (auto& t : tasks) t();
    }
    if (is_fusion(node.query)) {
      double k = kDefaultRrfK;
      const google::protobuf::RepeatedField<float>* weights = nullptr;
      if (node.query->has_rrf()) {
        if (node.query->rrf().has_k()) k = node.query->rrf().k();
        if (node.query->rrf().weights_size()) weights = &node.query->rrf().weights();
      }
      // Each list adds 1 / ((rank + 1) / weight + k - 1) for a point at `rank`, counted
      // from 0: with weight 1 that is 1 / (k + rank), so the top of a list scores 1 / k.
      // A weight stretches or compresses a list's ranks, so weights 3 and 1 fuse three
      // entries of the first list for each of the second; weight 0 adds nothing. Only
      // ranks count, so dense similarities and sparse dot products, which live on
      // unrelated scales, fuse without normalising them first.
      // Contributions are summed per slot in list order, grouped by a stable sort.
      std::vector<std::pair<std::uint32_t, double>> parts;
      for (std::size_t i = 0; i < lists.size(); ++i) {
        const double w = weights ? (*weights)[static_cast<int>(i)] : 1.0;
        for (std::size_t r = 0; r < lists[i].size(); ++r)
          parts.emplace_back(lists[i][r].slot, 1.0 / (static_cast<double>(r + 1) / w + k - 1.0));
      }
      std::stable_sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      for (std::size_t i = 0; i < parts.size();) {
        double sum = 0;
        std::size_t j = i;
        for (; j < parts.size() && parts[j].first == parts[i].first; ++j) sum += parts[j].second;
        out.push_back({static_cast<float>(sum), parts[i].first});
        i = j;
      }
    } else if (node.query) {
      // Rescoring: the prefetches only choose candidates; the final order is this
      // level's vector against each candidate, computed exactly (no graph walk).
      std::vector<std::uint32_t> slots;
      for (const auto& l : lists)
        for (const auto& s : l) slots.push_back(s.slot);
      std::sort(slots.begin(), slots.end());
      slots.erase(std::unique(slots.begin(), slots.end()), slots.end());
      const auto& in = node.query->nearest();
      if (in.has_dense()) {
        const auto& space = *dense_.at(node.using_name);
        auto q = space.prepare(in.dense().data().data());
        for (auto slot : slots)
          if (space.has(slot)) out.push_back({space.similarity(q.data(), slot), slot});
      } else {
        const auto& space = sparse_.at(node.using_name);
        const auto q = to_sparse(in.sparse().indices(), in.sparse().values());
        const auto weights = sparse_weights(space, q, node);
        for (auto slot : slots)
          if (space.has(slot)) out.push_back({space.score(q, weights, slot), slot});
      }
    } else {
      std::vector<std::uint8_t> seen(ids_.slots(), 0);
      for (const auto& l : lists)
        for (const auto& s : l)
          if (!seen[s.slot]) {
            seen[s.slot] = 1;
            out.push_back(s);
          }
      if (out.size() > node.limit) out.resize(node.limit);
      return out;
    }
  } else if (node.query) {
    out = nearest(node, allowed, node.limit, pool);
  } else {
    ids_.walk_in_order(nullptr, [&](std::uint32_t slot) {
      if (allowed.test(slot)) out.push_back({0.0f, slot});
      return out.size() < node.limit;
    });
    return out;
  }
  out.erase(std::remove_if(out.begin(), out.end(), [&](const Scored& s) { return !passes(s.score); }), out.end());
  // Ties are broken by point id, not by slot, so the order does not depend on the order
  // in which points were written.
  keep_top(out, node.limit, by_rank);
  return out;
}

}  // namespace vector_server
