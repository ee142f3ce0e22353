// The hybrid query forms of the knowledge-base search, checked against a brute-force
// reference: exact dense cosine and exact sparse dot product with IDF, fused by
// reciprocal rank (score = sum of 1 / (2 + rank), ranks from 0).
#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "test_support/vector_server.hpp"

namespace vector_db {
namespace {

using test_support::unique_collection;

// Stores 600 generated points in a fresh collection and keeps the same points in memory, so each
// test can send one request and work out the expected answer itself. SetUp fills both copies and
// the document frequencies. fill builds the request, and reference computes the same prefetch tree
// from dense_ranked, sparse_ranked and rrf. The tests compare ids rank by rank, so a limit, filter
// or formula changed on one side must change on the other.
constexpr std::size_t kDim = 16;
// Ten points make a document and documents go round five knowledge bases, giving 60 documents and
// 120 points in each knowledge base. The limits of 1000 below therefore never cut a list, while
// those of 100 do.
constexpr int kPoints = 600;
constexpr std::uint32_t kVocab = 300;
const std::vector<std::string> kWords = {"alpha", "beta", "gamma", "delta", "omega", "sigma"};

// The in-memory twin of a stored point. Its dense vector is normalised here, while the server is
// sent the raw one; cosine ignores length, so both rank alike.
struct RefPoint {
  std::string uuid;
  std::int64_t kb, doc;
  std::string text;
  std::vector<double> dense;  // unit length
  std::map<std::uint32_t, float> sparse;
};

// Draws 16 bytes from the seeded generator and writes them as lower-case hex in 8-4-4-4-12 groups,
// so ids repeat from run to run. The version and variant bits stay random.
std::string uuid_from(std::mt19937_64& rng) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    auto b = static_cast<unsigned>(rng() & 0xff);
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

using Ranked = std::vector<std::pair<float, std::string>>;

// Orders by score downwards, then by id upwards. Fused scores tie often: ranks 0 and 1 in two
// lists give 1/2 + 1/3, and so do ranks 1 and 0. Without the second key the expected order would
// be arbitrary there.
void sort_ranked(Ranked& r) {
  std::sort(r.begin(), r.end(),
            [](auto& a, auto& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
}

class HybridQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the collection is made, so TearDown has a name to delete even when creation
    // fails.
    name = unique_collection("hybrid");
    ASSERT_TRUE(db.create_doc_collection(name, kDim, 1));
    std::mt19937_64 rng(42);
    std::normal_distribution<float> normal;
    // Both bounds are included, hence the minus one: terms run from 0 to 299.
    std::uniform_int_distribution<std::uint32_t> term(0, kVocab - 1);
    std::uniform_real_distribution<float> weight(0.05f, 1.0f);
    std::vector<qdrant::PointStruct> batch;
    for (int i = 0; i < kPoints; ++i) {
      RefPoint p;
      p.uuid = uuid_from(rng);
      // Point 237 falls in document 23, and 1 + 23 % 5 puts it in knowledge base 4.
      p.doc = i / 10;
      p.kb = 1 + p.doc % 5;
      p.text = kWords[rng() % kWords.size()] + " " + kWords[rng() % kWords.size()];
      std::vector<float> dense(kDim);
      double norm = 0;
      for (auto& x : dense) {
        x = normal(rng);
        norm += static_cast<double>(x) * x;
      }
      for (float x : dense) p.dense.push_back(x / std::sqrt(norm));
      // Terms are drawn until the map holds twelve different ones; a repeated term only overwrites
      // its weight. Walking the map then gives ascending indices without duplicates.
      SparseVector sv;
      while (p.sparse.size() < 12) p.sparse[term(rng)] = weight(rng);
      for (auto [k, v] : p.sparse) {
        sv.indices.push_back(static_cast<std::int32_t>(k));
        sv.values.push_back(v);
      }
      auto payload = *to_payload(
          {{"knowledge_base_id", p.kb}, {"document_id", p.doc}, {"text", p.text}, {"purposes", {"knowledge_qa"}}});
      batch.push_back(make_chunk_point(p.uuid, payload, dense, sv));
      // Moved only after the point was built from it, as the move empties the text and vectors.
      ref.push_back(std::move(p));
    }
    auto r = db.insert_points(name, batch);
    ASSERT_TRUE(r) << r.error().text();
    // Counts in how many points a term occurs. Map keys are unique, so a point adds at most one
    // per term, and the count covers the whole collection, not one knowledge base.
    for (const auto& p : ref)
      for (auto [k, v] : p.sparse) ++df[k];
  }
  void TearDown() override {
    if (!name.empty()) (void)db.delete_collection(name);
  }

  struct Query {
    std::vector<float> dense;
    std::vector<std::uint32_t> indices;
    std::vector<float> values;
  };
  // The seed alone decides the query, so the request and the reference can share it. The set keeps
  // the six terms distinct and ascending.
  Query make_query(std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<float> normal;
    Query q;
    for (std::size_t i = 0; i < kDim; ++i) q.dense.push_back(normal(rng));
    std::set<std::uint32_t> terms;
    while (terms.size() < 6) terms.insert(static_cast<std::uint32_t>(rng() % kVocab));
    for (auto t : terms) {
      q.indices.push_back(t);
      // Weights run from 0.20 to 0.99; a draw of 35 gives 0.55.
      q.values.push_back(0.2f + static_cast<float>(rng() % 80) / 100.0f);
    }
    return q;
  }

  // Filters first and cuts last, so a point outside the filter never takes a place within the
  // limit. A null among means no further restriction.
  Ranked dense_ranked(const Query& q, const std::function<bool(const RefPoint&)>& allowed, std::size_t limit,
                      const std::set<std::string>* among = nullptr) {
    double norm = 0;
    for (float x : q.dense) norm += static_cast<double>(x) * x;
    Ranked out;
    for (const auto& p : ref) {
      if (!allowed(p) || (among && !among->count(p.uuid))) continue;
      double s = 0;
      // Only the query's length is divided out, since the stored side already has length one. For
      // a query of (3, 4) norm is 25 and the divisor 5.
      for (std::size_t i = 0; i < kDim; ++i) s += p.dense[i] * q.dense[i] / std::sqrt(norm);
      out.emplace_back(static_cast<float>(s), p.uuid);
    }
    sort_ranked(out);
    if (out.size() > limit) out.resize(limit);
    return out;
  }
  // Scores a point by the terms it shares with the query. Points sharing none are left out
  // altogether, because even a last place would earn them a share in the fusion.
  Ranked sparse_ranked(const Query& q, const std::function<bool(const RefPoint&)>& allowed, std::size_t limit) {
    Ranked out;
    // The IDF uses the size of the whole collection even when the filter admits only a part of it.
    const double n_docs = static_cast<double>(ref.size());
    for (const auto& p : ref) {
      if (!allowed(p)) continue;
      double s = 0;
      bool overlap = false;
      for (std::size_t i = 0; i < q.indices.size(); ++i) {
        auto it = p.sparse.find(q.indices[i]);
        if (it == p.sparse.end()) continue;
        overlap = true;
        double n = df[q.indices[i]];
        // With 600 points and a term found in 24, the factor is ln(576.5 / 24.5 + 1), about 3.20.
        // The added 1 keeps it positive even for a term that every point holds.
        s += q.values[i] * std::log((n_docs - n + 0.5) / (n + 0.5) + 1.0) * it->second;
      }
      if (overlap) out.emplace_back(static_cast<float>(s), p.uuid);
    }
    sort_ranked(out);
    if (out.size() > limit) out.resize(limit);
    return out;
  }
  // Only positions count; the incoming scores are ignored. An id at rank 0 in one list and rank 2
  // in another gets 1/2 + 1/4 = 0.75, and a list without the id adds nothing.
  static Ranked rrf(const std::vector<Ranked>& lists, std::size_t limit) {
    std::map<std::string, double> fused;
    for (const auto& l : lists)
      for (std::size_t r = 0; r < l.size(); ++r) fused[l[r].second] += 1.0 / (2.0 + static_cast<double>(r));
    Ranked out;
    for (auto& [id, s] : fused) out.emplace_back(static_cast<float>(s), id);
    sort_ranked(out);
    if (out.size() > limit) out.resize(limit);
    return out;
  }

  // The request of the chunk-level search: an optional keyword prefetch, then one
  // dense+sparse prefetch per query, fused, filtered by knowledge base.
  template <typename Request>
  void fill(Request& req, const std::vector<Query>& queries, const std::vector<std::int64_t>& kbs,
            const std::optional<std::string>& keyword) {
    req.set_collection_name(name);
    if (keyword) {
      auto* outer = req.add_prefetch();
      // The keyword branch ranks by the first query alone, so queries must not be empty when a
      // keyword is given.
      outer->mutable_query()->mutable_nearest()->mutable_dense()->mutable_data()->Add(queries[0].dense.begin(),
                                                                                      queries[0].dense.end());
      outer->set_using_("dense");
      outer->set_limit(100);
      // The inner prefetch only selects points by their text; the outer one ranks that selection
      // by dense similarity.
      auto* inner = outer->add_prefetch();
      auto* cond = inner->mutable_filter()->add_should()->mutable_field();
      cond->set_key("text");
      cond->mutable_match()->set_text(*keyword);
      inner->set_limit(1000);
    }
    for (const auto& q : queries) {
      auto* hybrid = req.add_prefetch();
      auto* d = hybrid->add_prefetch();
      d->mutable_query()->mutable_nearest()->mutable_dense()->mutable_data()->Add(q.dense.begin(), q.dense.end());
      d->set_using_("dense");
      d->set_limit(1000);
      auto* s = hybrid->add_prefetch();
      auto* sv = s->mutable_query()->mutable_nearest()->mutable_sparse();
      sv->mutable_indices()->Add(q.indices.begin(), q.indices.end());
      sv->mutable_values()->Add(q.values.begin(), q.values.end());
      s->set_using_("sparse");
      s->set_limit(1000);
      hybrid->mutable_query()->set_fusion(qdrant::RRF);
      hybrid->set_limit(100);
    }
    // The knowledge-base filter is set only at the top level, yet reference applies it within each
    // list. The comparison holds only if the server filters candidates before the inner limits cut
    // them.
    req.mutable_query()->set_fusion(qdrant::RRF);
    *req.mutable_filter() = integer_should_filter("knowledge_base_id", kbs);
    req.set_limit(100);
    req.mutable_with_payload()->set_enable(true);
  }

  Ranked reference(const std::vector<Query>& queries, const std::vector<std::int64_t>& kbs,
                   const std::optional<std::string>& keyword, std::size_t limit) {
    auto in_kb = [&](const RefPoint& p) { return std::find(kbs.begin(), kbs.end(), p.kb) != kbs.end(); };
    std::vector<Ranked> lists;
    if (keyword) {
      std::set<std::string> matching;
      // Padding with spaces makes this a whole-word match at either end too: " gamma delta "
      // contains " gamma ".
      for (const auto& p : ref)
        if (in_kb(p) && (" " + p.text + " ").find(" " + *keyword + " ") != std::string::npos) matching.insert(p.uuid);
      lists.push_back(dense_ranked(queries[0], in_kb, 100, &matching));
    }
    // Each query is fused by itself and cut to 100 before the outer fusion, which sees only the
    // resulting ranks. With a single query the final scores are thus 1/2, 1/3, 1/4 and so on.
    for (const auto& q : queries)
      lists.push_back(rrf({dense_ranked(q, in_kb, 1000), sparse_ranked(q, in_kb, 1000)}, 100));
    return rrf(lists, limit);
  }

  QdrantVectorDB db = test_support::VectorServer::shared().client();
  std::string name;
  std::vector<RefPoint> ref;
  // Held as double because it goes straight into the IDF division.
  std::map<std::uint32_t, double> df;
};

TEST_F(HybridQueryTest, ChunkLevelQueryEqualsTheBruteForceReference) {
  struct Case {
    std::vector<std::uint64_t> seeds;
    std::vector<std::int64_t> kbs;
    std::optional<std::string> keyword;
  };
  for (const auto& c :
       std::vector<Case>{{{7}, {1, 2}, std::nullopt}, {{8, 9}, {3}, std::nullopt}, {{10, 11}, {1, 4, 5}, "gamma"}}) {
    std::vector<Query> queries;
    for (auto s : c.seeds) queries.push_back(make_query(s));
    qdrant::QueryPoints req;
    fill(req, queries, c.kbs, c.keyword);
    auto got = db.query(req);
    ASSERT_TRUE(got) << got.error().text();
    auto want = reference(queries, c.kbs, c.keyword, 100);
    ASSERT_EQ(static_cast<std::size_t>(got->result_size()), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      const auto& hit = got->result(static_cast<int>(i));
      EXPECT_EQ(hit.id().uuid(), want[i].second) << "rank " << i;
      // Neighbouring places stay distinguishable at this tolerance: even 1/100 and 1/101 differ by
      // about 0.0001.
      EXPECT_NEAR(hit.score(), want[i].first, 1e-6) << "rank " << i;
      std::int64_t kb = hit.payload().at("knowledge_base_id").integer_value();
      EXPECT_NE(std::find(c.kbs.begin(), c.kbs.end(), kb), c.kbs.end());
    }
  }
}

TEST_F(HybridQueryTest, DocumentLevelQueryKeepsTheBestHitOfEachDocument) {
  std::vector<Query> queries = {make_query(21), make_query(22)};
  std::vector<std::int64_t> kbs = {2, 3};
  qdrant::QueryPointGroups req;
  fill(req, queries, kbs, std::nullopt);
  req.set_group_by("document_id");
  req.set_group_size(1);
  // Here the limit counts groups, not points.
  req.set_limit(100);
  auto got = db.query_groups(req);
  ASSERT_TRUE(got) << got.error().text();

  // The limit is high enough to cut nothing, since a cut by points could drop a document whose
  // best hit ranks low.
  auto fused = reference(queries, kbs, std::nullopt, 100000);
  std::map<std::string, std::int64_t> doc_of;
  for (const auto& p : ref) doc_of[p.uuid] = p.doc;
  std::vector<std::string> want;
  std::set<std::int64_t> seen;
  // The list runs from best to worst, so the first id met for a document is its best hit; insert
  // reports false for the later ones.
  for (const auto& [score, id] : fused)
    if (seen.insert(doc_of[id]).second && want.size() < 100) want.push_back(id);
  ASSERT_EQ(static_cast<std::size_t>(got->result().groups_size()), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto& g = got->result().groups(static_cast<int>(i));
    ASSERT_EQ(g.hits_size(), 1);
    EXPECT_EQ(g.hits(0).id().uuid(), want[i]) << "group " << i;
    EXPECT_EQ(g.id().integer_value(), doc_of[want[i]]);
  }
}

TEST_F(HybridQueryTest, PurposeFilterWithoutIdsAndPayloadSelection) {
  std::vector<Query> queries = {make_query(31)};
  qdrant::QueryPoints req;
  fill(req, queries, {1}, std::nullopt);
  // Drops the knowledge-base filter that fill has set. Every stored point carries the purpose
  // asked for next, so the reference admits all points.
  req.clear_filter();
  auto* purpose = req.mutable_filter()->add_must()->mutable_field();
  purpose->set_key("purposes");
  purpose->mutable_match()->mutable_keywords()->add_strings("knowledge_qa");
  // The selector holds one choice at a time, so naming a field replaces the enable flag set by
  // fill.
  req.mutable_with_payload()->mutable_include()->add_fields("document_id");
  req.set_limit(5);
  auto got = db.query(req);
  ASSERT_TRUE(got) << got.error().text();
  ASSERT_EQ(got->result_size(), 5);
  auto all = [](const RefPoint&) { return true; };
  auto want = rrf({rrf({dense_ranked(queries[0], all, 1000), sparse_ranked(queries[0], all, 1000)}, 100)}, 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(got->result(i).id().uuid(), want[static_cast<std::size_t>(i)].second);
    EXPECT_EQ(got->result(i).payload_size(), 1);
    EXPECT_TRUE(got->result(i).payload().count("document_id"));
  }
}

}  // namespace
}  // namespace vector_db
