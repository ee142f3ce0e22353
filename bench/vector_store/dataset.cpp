/*
 * Builds a reproducible set of points and queries from fixed seeds and ranks the points exactly
 * for each query. Points get clustered dense vectors and sparse terms with text-like frequencies,
 * and queries are noisy variants of stored points, so that they have real neighbours. Exact scores
 * the points once in its constructor; its ranking methods then only filter, sort and fuse those
 * scores, so one object serves many filters. It keeps a reference to the Data, which must outlive
 * it. The rankings hold point indexes, which recall_at turns into ids to compare with a server's
 * answer.
 */
#include "dataset.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>

#include "vector_server/distance.hpp"

namespace bench {

namespace {

constexpr std::uint32_t kVocab = 30000;
constexpr std::size_t kClusters = 500;
constexpr double kRrfK = 2.0;  // the server's default rank-fusion constant

// Formats 16 random bytes as 8-4-4-4-12 hex digits, 36 characters with the dashes. Byte 6 has its
// high half set to 4, the UUID version, so 0xa7 becomes 0x47.
std::string uuid(std::mt19937_64& rng) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    auto b = static_cast<unsigned>(rng() & 0xff);
    if (i == 6) b = (b & 0x0f) | 0x40;
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

// Word frequencies follow Zipf's law, as in text.
std::uint32_t zipf_term(std::mt19937_64& rng) {
  // Built once, on the first call, as running sums divided by the total. The last entry is
  // therefore exactly 1, and the search below always lands on a valid term; low term numbers are
  // the frequent ones.
  static const std::vector<double> cdf = [] {
    std::vector<double> c(kVocab);
    double s = 0;
    for (std::uint32_t i = 0; i < kVocab; ++i) c[i] = (s += 1.0 / std::pow(i + 1.0, 1.05));
    for (auto& x : c) x /= s;
    return c;
  }();
  double u = std::uniform_real_distribution<double>(0, 1)(rng);
  return static_cast<std::uint32_t>(std::lower_bound(cdf.begin(), cdf.end(), u) - cdf.begin());
}

// Scrambles the bits so that consecutive inputs give unrelated outputs. It draws nothing from the
// generator, so equal inputs always agree.
std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

bool in(const std::vector<std::int64_t>& allowed, std::int64_t kb) {
  return allowed.empty() || std::find(allowed.begin(), allowed.end(), kb) != allowed.end();
}

Ranked best(Ranked all, std::size_t k, const Data& d) {
  // Breaking ties by id makes the order total, so the result does not depend on the order of the
  // input. rrf needs this, since it reads its points out of a hash map.
  auto better = [&](auto& a, auto& b) {
    return a.first != b.first ? a.first > b.first : d.ids[a.second] < d.ids[b.second];
  };
  if (all.size() > k) {
    std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(k), all.end(), better);
    // Copied out: `all` has room for every allowed point, and the answers of every
    // query are kept for the whole run (40 MB a query at a million points otherwise).
    return Ranked(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(k));
  }
  std::sort(all.begin(), all.end(), better);
  return all;
}

Ranked rrf(const std::vector<Ranked>& lists, std::size_t k, const Data& d) {
  std::unordered_map<std::size_t, double> fused;
  // Ranks count from 0, so first place adds 1/2 and second place 1/3. A point that is first in one
  // list and second in the other gets about 0.83; a point missing from a list gets nothing from
  // it.
  for (const auto& l : lists)
    for (std::size_t r = 0; r < l.size(); ++r) fused[l[r].second] += 1.0 / (kRrfK + static_cast<double>(r));
  Ranked out;
  for (auto [i, s] : fused) out.emplace_back(static_cast<float>(s), i);
  return best(std::move(out), k, d);
}

}  // namespace

Data generate(std::size_t n) {
  Data d;
  d.n = n;
  // All draws share this one generator, so adding, removing or reordering a draw changes every
  // point generated after it.
  std::mt19937_64 rng(20261217);
  std::normal_distribution<float> normal;
  std::vector<float> centres(kClusters * kDim);
  for (auto& x : centres) x = normal(rng);
  d.dense.resize(n * kDim);
  d.sparse.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    d.ids.push_back(uuid(rng));
    // Points 0 to 19 share one document number and so one knowledge base. The + 1 moves the range
    // from 0..99 to 1..100.
    d.kb.push_back(static_cast<std::int64_t>(mix(i / kChunksPerDocument) % kKnowledgeBases) + 1);
    const float* c = &centres[(rng() % kClusters) * kDim];
    float* v = &d.dense[i * kDim];
    for (std::size_t k = 0; k < kDim; ++k) v[k] = c[k] + 0.8f * normal(rng);
    vector_server::normalize(v, kDim);
    // The map drops repeated terms, so the loop below runs until kSparseNnz distinct ones exist.
    // This also lets df grow by one per point, and it leaves each sparse vector sorted by term.
    std::map<std::uint32_t, float> terms;
    while (terms.size() < kSparseNnz) terms[zipf_term(rng)] = 0.05f + static_cast<float>(rng() % 1000) / 1000.0f;
    for (auto [t, w] : terms) {
      d.sparse[i].emplace_back(t, w);
      d.df[t] += 1;
    }
  }
  return d;
}

std::vector<std::int64_t> kb_range(std::int64_t first, std::int64_t count) {
  std::vector<std::int64_t> out;
  // Shifts to zero-based, wraps and shifts back: first 99 with count 3 gives 99, 100, 1.
  for (std::int64_t i = 0; i < count; ++i) out.push_back((first - 1 + i) % kKnowledgeBases + 1);
  return out;
}

std::vector<Query> make_queries(const Data& d, std::size_t count) {
  std::mt19937_64 rng(7);
  std::normal_distribution<float> normal;
  std::vector<Query> out;
  for (std::size_t i = 0; i < count; ++i) {
    // Needs at least one point, as the modulus would otherwise be zero.
    std::size_t near = rng() % d.n;
    Query q;
    q.kb_first = static_cast<std::int64_t>(rng() % kKnowledgeBases) + 1;
    q.dense.assign(&d.dense[near * kDim], &d.dense[near * kDim] + kDim);
    for (auto& x : q.dense) x += 0.05f * normal(rng);
    vector_server::normalize(q.dense.data(), kDim);
    std::set<std::uint32_t> terms;
    // The four draws may repeat a term, so fewer than four can come from the nearby point; the
    // next loop fills up to eight distinct terms.
    for (std::size_t k = 0; k < 4; ++k) terms.insert(d.sparse[near][rng() % kSparseNnz].first);
    while (terms.size() < 8) terms.insert(zipf_term(rng));
    for (auto t : terms) q.sparse.emplace_back(t, 0.3f + static_cast<float>(rng() % 70) / 100.0f);
    out.push_back(std::move(q));
  }
  return out;
}

Exact::Exact(const Data& d, const Query& q) : d_(d), dense_scores_(d.n) {
  for (std::size_t i = 0; i < d.n; ++i) dense_scores_[i] = vector_server::dot(q.dense.data(), &d.dense[i * kDim], kDim);
  // Sparse scores as the collection's IDF modifier weighs them (BM25 form over live points).
  const double n = static_cast<double>(d.n);
  std::unordered_map<std::uint32_t, double> qw;
  for (auto [t, w] : q.sparse) {
    auto it = d.df.find(t);
    double df = it == d.df.end() ? 0 : it->second;
    // Rare terms weigh more: with 1000 points, a term found in 10 of them gets ln(990.5 / 10.5 +
    // 1), about 4.56. The + 1 keeps the logarithm positive even for a term that most points hold,
    // and the 0.5 avoids a division by zero for an unknown term.
    qw[t] = w * std::log((n - df + 0.5) / (df + 0.5) + 1.0);
  }
  for (std::size_t i = 0; i < d.n; ++i) {
    double s = 0;
    // Kept apart from the score, so that a point sharing no term is left out instead of being
    // ranked with a score of zero.
    bool overlap = false;
    for (auto [t, w] : d.sparse[i]) {
      auto it = qw.find(t);
      if (it == qw.end()) continue;
      overlap = true;
      s += it->second * w;
    }
    if (overlap) sparse_scores_.emplace_back(i, static_cast<float>(s));
  }
}

Ranked Exact::dense(const std::vector<std::int64_t>& allowed, std::size_t k) const {
  Ranked all;
  for (std::size_t i = 0; i < d_.n; ++i)
    if (in(allowed, d_.kb[i])) all.emplace_back(dense_scores_[i], i);
  return best(std::move(all), k, d_);
}

Ranked Exact::sparse(const std::vector<std::int64_t>& allowed, std::size_t k) const {
  Ranked all;
  for (auto [i, s] : sparse_scores_)
    if (in(allowed, d_.kb[i])) all.emplace_back(s, i);
  return best(std::move(all), k, d_);
}

Ranked Exact::hybrid(const std::vector<std::int64_t>& allowed, std::size_t each, std::size_t fused) const {
  // The second fusion sees a single list, so it keeps the order and replaces the scores by 1/2,
  // 1/3 and so on.
  auto inner = rrf({dense(allowed, each), sparse(allowed, each)}, fused, d_);
  return rrf({inner}, fused, d_);
}

double recall_at(const std::vector<std::string>& got, const Ranked& truth, const Data& d, std::size_t k) {
  std::set<std::string> want;
  for (std::size_t i = 0; i < std::min(k, truth.size()); ++i) want.insert(d.ids[truth[i].second]);
  // With nothing to find, the answer counts as complete. Otherwise the divisor is the number of
  // true answers, not k: if a filter leaves 4 points and 3 are found at k = 10, the recall is
  // 0.75.
  if (want.empty()) return 1.0;
  std::size_t hit = 0;
  for (std::size_t i = 0; i < std::min(k, got.size()); ++i) hit += want.count(got[i]);
  return static_cast<double>(hit) / static_cast<double>(want.size());
}

}  // namespace bench
