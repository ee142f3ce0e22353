// Benchmark of the knowledge-base search. 100,000 chunk points (1,024-dimensional dense
// vectors from the model fake's word embedding, BM42 stand-in sparse vectors, ~150 words
// of text each) over 1,000 documents in 10 teams, 5 % of the documents soft-deleted; the
// caller is a collaborator of one team. 200 queries, each with two keywords.
//
// Measured side by side in one run:
// - kb_search_execute at chunk and at document level (entry to return: embeddings from
//   the loopback model fake, which adds no delay, the vector store, the inactive-document
//   look-up, and at chunk level the rerank call, whose constant scores keep the order);
// - raw: the collection listing and the points query (or grouped query) of the same
//   request, sent straight through the client; the collection's description (dense size
//   and sparse model), which both sides keep after the first request, is read once in the
//   warm-up. The vector server answers a request it has just answered faster, so raw goes
//   first on every other query and second on the rest;
// - own share = 1 - (vector-store time of the same requests) / (entry time less the model
//   fake's time), both levels: the time the fake spends answering the embedding and rerank
//   requests, measured inside the fake from a request read to its answer built, stands
//   for model-server time and is subtracted from each level's entry time alike (reading
//   and writing the fake's sockets stays in). chunk_p50/p99 and doc_p50/p99 stay wall
//   time of the whole entry, the fake included;
// - recall@20 of the chunk-level answer against an exact in-process evaluation of the
//   same request: exact dense cosine and sparse dot with IDF over the caller's points,
//   the keyword prefetch and both RRF levels (1 / (2 + rank), ranks from 0), soft-deleted documents
//   dropped, first page of 20.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "conf/config.hpp"
#include "migration/migrator.hpp"
#include "model_hub/sparse.hpp"
#include "seaorm_db/connection.hpp"
#include "search/embedding.hpp"
#include "search/kb_search/search_chunk.hpp"
#include "search/kb_search/search_document.hpp"
#include "search/search.hpp"
#include "test_support/config_env.hpp"
#include "test_support/model_fake.hpp"
#include "test_support/pg_cluster.hpp"
#include "test_support/temp_dir.hpp"
#include "tracing/tracing.hpp"
#include "vector_db/chunk_point.hpp"
#include "vector_db/json_payload.hpp"
#include "vector_db/qdrant.hpp"
#include "vector_server/server_process.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDim = 1024;
constexpr std::size_t kPoints = 100000;
constexpr std::size_t kDocuments = 1000;
constexpr std::size_t kTeams = 10;
constexpr std::size_t kWordsPerText = 150;
constexpr std::size_t kVocab = 4000;
constexpr int kQueries = 200;
constexpr std::int64_t kCallerTeam = 103;
constexpr std::int64_t kCaller = 5000;
constexpr const char* kCollection = "bench_chunks";

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

template <class T>
T run(boost::asio::awaitable<T> work) {
  boost::asio::io_context io;
  auto done = boost::asio::co_spawn(io, std::move(work), boost::asio::use_future);
  io.run();
  return done.get();
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

struct Point {
  std::string uuid;
  std::int64_t doc, team, user;
  std::string text;
  std::vector<float> dense;
  std::vector<std::pair<std::uint32_t, float>> sparse;
  std::vector<std::uint16_t> words;  // distinct vocabulary ids, ascending
  bool has(std::uint16_t w) const { return std::binary_search(words.begin(), words.end(), w); }
};

std::string word_of(std::size_t i) {
  static const char* syll[] = {"ka", "lo", "mi", "ne", "su", "ta", "ri", "po",
                               "ve", "du", "zo", "be", "fi", "ga", "hu", "ja"};
  std::string w;
  std::size_t x = i + 17;
  do {
    w += syll[x % 16];
    x /= 16;
  } while (x);
  return w + "x";
}

// Exact reference: RRF over ranked lists with the server's constant; equal (single
// precision) scores are ordered by point id, as the server orders them.
std::vector<std::size_t> rrf(const std::vector<std::vector<std::size_t>>& lists, std::size_t limit,
                             const std::vector<std::string>& ids) {
  std::unordered_map<std::size_t, double> fused;
  for (const auto& l : lists)
    for (std::size_t r = 0; r < l.size(); ++r) fused[l[r]] += 1.0 / (2.0 + static_cast<double>(r));
  std::vector<std::pair<float, std::size_t>> out;
  for (auto [i, s] : fused) out.emplace_back(static_cast<float>(s), i);
  std::sort(out.begin(), out.end(),
            [&](auto& a, auto& b) { return a.first != b.first ? a.first > b.first : ids[a.second] < ids[b.second]; });
  std::vector<std::size_t> best;
  for (std::size_t i = 0; i < out.size() && i < limit; ++i) best.push_back(out[i].second);
  return best;
}

// The k best by (single-precision) score, equal scores by point id, as the server ranks.
template <class Score>
std::vector<std::size_t> top(const std::vector<std::size_t>& candidates, std::size_t k, Score score,
                             const std::vector<std::string>& ids) {
  std::vector<std::pair<float, std::size_t>> s;
  for (auto i : candidates) {
    double v = score(i);
    if (!std::isnan(v)) s.emplace_back(static_cast<float>(v), i);
  }
  std::size_t n = std::min(k, s.size());
  std::partial_sort(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n), s.end(), [&](auto& a, auto& b) {
    return a.first != b.first ? a.first > b.first : ids[a.second] < ids[b.second];
  });
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(s[i].second);
  return out;
}

}  // namespace

int main() {
  tracing::install_stdout("warn");
  test_support::TempDir dir("kb-search-bench");
  auto server = vector_server::ServerProcess::start(
      {vector_server::default_server_binary(), dir.path() / "vector", std::nullopt, std::chrono::seconds(120)});
  if (!server) {
    std::fprintf(stderr, "vector server: %s\n", server.error().c_str());
    return 1;
  }
  test_support::ModelFake fake(kDim);
  fake.on_rerank([](std::string_view, std::string_view) { return 1.0; });
  const std::string db_url = test_support::PgCluster::shared().create_database();
  auto set = [](const char* k, const std::string& v) { ::setenv(k, v.c_str(), 1); };
  set("QDRANT_URL", (*server)->grpc_url());
  set("QDRANT_API_KEY", "");
  set("QDRANT_CHUNK_COLLECTION_NAME", kCollection);
  set("DATABASE_URL", db_url);
  set("EMBEDDING_ENDPOINT", fake.base_url());
  set("RERANKER_ENDPOINT", fake.base_url());
  set("LLM_ENDPOINT", fake.base_url());
  set("RERANKER_THRESHOLD", "0.5");
  set("BM42_MODEL_DIR", std::string(std::getenv("VELMORA_SOURCE_DIR")) + "/libs/sparse-emb/tests/data/bm42-standin");
  set("MODE", "server");
  ::unsetenv("LOCAL_MODE");
  test_support::fill_config_environment();
  ::unsetenv("LOCAL_MODE");
  conf::config();

  // ---- database: teams, the caller, bases, documents (every 20th soft-deleted)
  migration::install();
  const auto& db = seaorm_db::connection::get_db_with_url(db_url);
  std::string sql = "INSERT INTO users (id, name) VALUES (" + std::to_string(kCaller) + ", 'caller');";
  for (std::size_t t = 1; t <= kTeams; ++t) {
    const std::string ts = std::to_string(100 + t), owner = std::to_string(200 + t);
    sql += "INSERT INTO users (id, name) VALUES (" + owner + ", 'u" + owner + "');";
    sql += "INSERT INTO teams (id, name, created_by_user_id) VALUES (" + ts + ", 't" + ts + "', " + owner + ");";
    sql += "INSERT INTO knowledge_base (id, team_id, root_id, name, created_by_user_id, hash, is_folder) VALUES (" +
           ts + ", " + ts + ", " + ts + ", 'kb', " + owner + ", 'h" + ts + "', false);";
  }
  sql += "INSERT INTO team_users (user_id, team_id, roles) VALUES (" + std::to_string(kCaller) + ", " +
         std::to_string(kCallerTeam) + ", '{Collaborator}');";
  sql +=
      "INSERT INTO knowledge_documents (id, knowledge_base_id, title, source_type, doc_type, splitter_name, "
      "created_by_user_id, status, purposes, is_active) SELECT d, 101 + (d - 1) / 100, 'doc', 'file_upload', 'pdf', "
      "'token', 201 + (d - 1) / 100, 'completed', '{knowledge_qa}', d % 20 <> 0 FROM generate_series(1, 1000) d;";
  if (auto r = db.execute(sql); !r) {
    std::fprintf(stderr, "database: %s\n", r.error().display().c_str());
    return 1;
  }

  // ---- points: Zipf-distributed words; dense = normalised sum of the fake's word vectors
  auto embedder = *model_hub::sparse_model_inst();
  std::vector<std::vector<float>> word_vec(kVocab);
  std::vector<std::vector<std::pair<std::uint32_t, float>>> word_sparse(kVocab);
  for (std::size_t i = 0; i < kVocab; ++i) {
    word_vec[i] = test_support::ModelFake::embed(word_of(i), kDim);
    std::string w = word_of(i);
    std::string_view one[] = {w};
    auto e = embedder->query_embed(one);
    for (std::size_t k = 0; k < e->front().indices.size(); ++k)
      word_sparse[i].emplace_back(static_cast<std::uint32_t>(e->front().indices[k]), e->front().values[k]);
  }
  std::vector<double> cdf(kVocab);
  double acc = 0;
  for (std::size_t i = 0; i < kVocab; ++i) cdf[i] = (acc += 1.0 / std::pow(static_cast<double>(i + 1), 0.9));
  std::vector<Point> points(kPoints);
  {
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < 4; ++w)
      workers.emplace_back([&, w] {
        std::mt19937_64 rng(1000 + w);
        std::uniform_real_distribution<double> u(0, acc);
        for (std::size_t p = w; p < kPoints; p += 4) {
          auto& pt = points[p];
          pt.uuid = vector_db::new_point_uuid();
          pt.doc = static_cast<std::int64_t>(1 + p / (kPoints / kDocuments));
          pt.team = 101 + (pt.doc - 1) / 100;
          pt.user = 100 + pt.team;
          std::vector<double> sum(kDim, 0.0);
          std::map<std::uint32_t, float> sparse;
          for (std::size_t k = 0; k < kWordsPerText; ++k) {
            std::size_t wi = static_cast<std::size_t>(std::lower_bound(cdf.begin(), cdf.end(), u(rng)) - cdf.begin());
            wi = std::min(wi, kVocab - 1);
            pt.text += (k ? " " : "") + word_of(wi);
            pt.words.push_back(static_cast<std::uint16_t>(wi));
            for (int d = 0; d < kDim; ++d)
              sum[static_cast<std::size_t>(d)] += word_vec[wi][static_cast<std::size_t>(d)];
            for (auto [idx, v] : word_sparse[wi]) sparse[idx] = std::max(sparse[idx], v);
          }
          double norm = 0;
          for (double x : sum) norm += x * x;
          norm = std::sqrt(norm);
          pt.dense.resize(kDim);
          for (int d = 0; d < kDim; ++d)
            pt.dense[static_cast<std::size_t>(d)] = static_cast<float>(sum[static_cast<std::size_t>(d)] / norm);
          pt.sparse.assign(sparse.begin(), sparse.end());
          std::sort(pt.words.begin(), pt.words.end());
          pt.words.erase(std::unique(pt.words.begin(), pt.words.end()), pt.words.end());
        }
      });
    for (auto& t : workers) t.join();
  }
  auto client = *vector_db::QdrantVectorDB::create((*server)->grpc_url(), "",
                                                   {std::chrono::seconds(120), std::chrono::seconds(10)});
  if (auto c = client.create_doc_collection(kCollection, kDim, 1); !c) {
    std::fprintf(stderr, "collection: %s\n", c.error().text().c_str());
    return 1;
  }
  {
    std::vector<std::thread> writers;
    for (unsigned w = 0; w < 4; ++w)
      writers.emplace_back([&, w] {
        std::vector<qdrant::PointStruct> batch;
        for (std::size_t p = w * 256; p < kPoints; p += 4 * 256) {
          batch.clear();
          for (std::size_t q = p; q < std::min(p + 256, kPoints); ++q) {
            const auto& pt = points[q];
            nlohmann::json payload = {
                {"team_id", pt.team},    {"knowledge_base_id", pt.team}, {"user_id", pt.user},
                {"document_id", pt.doc}, {"chunk_index", q % 100},       {"text", pt.text},
                {"file_name", "f.pdf"},  {"section_name", "s"},          {"purposes", {"knowledge_qa"}}};
            vector_db::SparseVector sv;
            for (auto [i, v] : pt.sparse) {
              sv.indices.push_back(static_cast<std::int32_t>(i));
              sv.values.push_back(v);
            }
            batch.push_back(vector_db::make_chunk_point(pt.uuid, *vector_db::to_payload(payload), pt.dense, sv));
          }
          if (auto r = client.insert_points(kCollection, batch); !r)
            std::fprintf(stderr, "upsert: %s\n", r.error().text().c_str());
        }
      });
    for (auto& t : writers) t.join();
  }
  for (;;) {
    auto info = client.get_collection_info(kCollection);
    if (info && info->status() == qdrant::Green) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }

  // ---- the exact reference's view: the caller's points, IDF, keyword postings
  std::vector<std::string> uuids;
  for (const auto& pt : points) uuids.push_back(pt.uuid);
  std::vector<std::size_t> allowed;
  for (std::size_t p = 0; p < kPoints; ++p)
    if (points[p].team == kCallerTeam || points[p].user == kCaller) allowed.push_back(p);
  std::unordered_map<std::uint32_t, double> df;
  for (const auto& pt : points)
    for (auto [i, v] : pt.sparse) df[i] += 1;
  auto idf = [&](std::uint32_t i) {
    double n = df.count(i) ? df[i] : 0.0;
    return std::log((static_cast<double>(kPoints) - n + 0.5) / (n + 0.5) + 1.0);
  };
  // Keywords: words that each match between 50 and 400 of the caller's points.
  std::vector<std::uint16_t> keyword_pool;
  for (std::size_t i = 0; i < kVocab && keyword_pool.size() < 400; ++i) {
    std::size_t n = 0;
    for (auto p : allowed) n += points[p].has(static_cast<std::uint16_t>(i));
    if (n >= 50 && n <= 400) keyword_pool.push_back(static_cast<std::uint16_t>(i));
  }
  if (keyword_pool.size() < 4) {
    std::fprintf(stderr, "too few keywords\n");
    return 1;
  }

  search::SearchScope scope{false, kCaller, {kCallerTeam}};
  std::mt19937_64 rng(7);
  std::vector<double> chunk_ms, doc_ms, raw_ms, recall;
  double entry_total = 0, store_total = 0, model_total = 0;
  auto model_busy = [&] { return fake.embedding_busy_time() + fake.rerank_busy_time(); };
  for (int q = -5; q < kQueries; ++q) {  // five warm-up rounds
    const std::uint16_t w1 = keyword_pool[rng() % keyword_pool.size()], w2 = keyword_pool[rng() % keyword_pool.size()];
    const std::string k1 = word_of(w1), k2 = word_of(w2);
    const std::string text = word_of(rng() % 50) + " " + k1 + " " + word_of(rng() % 300) + " " + k2;
    const std::vector<std::string> keywords = {k1, k2};
    std::vector<double> entry(2), store(2);
    std::vector<std::string> chunk_uuids;
    for (auto level : {search::Granularity::Chunk, search::Granularity::Document}) {
      auto params = *search::KBSearchParamsBuilder()
                         .collection_name(kCollection)
                         .granularity(level)
                         .filter(std::nullopt)
                         .scope(scope)
                         .build();
      auto s = *search::SearchBuilder()
                    .original_query(text)
                    .queries({text})
                    .keywords(keywords)
                    .kb_search_params(params)
                    .limit(20)
                    .offset(0)
                    .build();
      // The same request, straight to the vector store.
      search::kb_search::QueryEmbeddings e;
      e.dense.push_back(test_support::ModelFake::embed(text, kDim));
      auto sq = *search::embedding::generate_sparse_embedding(text, vector_db::kUnrecordedSparseModel);
      e.sparse_indices.push_back(sq.indices);
      e.sparse_values.push_back(sq.values);
      const bool chunk = level == search::Granularity::Chunk;
      auto raw = [&] {
        auto r0 = Clock::now();
        client.list_collections();
        client.described_collection(kCollection, vector_db::kUnrecordedSparseModel);
        if (chunk) client.query(search::kb_search::search_chunk::build_search_query(params, keywords, e));
        else client.query_groups(search::kb_search::search_document::build_search_query(params, keywords, e));
        return ms(Clock::now() - r0);
      };
      // The side that goes second finds the server's caches warm from the same request:
      // the two take turns.
      const bool raw_first = q % 2 != 0;
      double r = raw_first ? raw() : 0.0;
      const auto busy0 = model_busy();
      auto t0 = Clock::now();
      auto done = run(search::kb_search_execute(std::move(s)));
      const double t = ms(Clock::now() - t0);
      const double model = ms(model_busy() - busy0);
      if (!done) {
        std::fprintf(stderr, "search: %s\n", done.error().message.c_str());
        return 1;
      }
      if (!raw_first) r = raw();
      if (q < 0) continue;
      (chunk ? chunk_ms : doc_ms).push_back(t);
      raw_ms.push_back(r);
      entry_total += t;
      model_total += model;
      store_total += r;
      if (chunk)
        for (const auto& h : done->kb_results) chunk_uuids.push_back(h.uuid.value_or(""));
      if (!chunk) continue;

      // Exact evaluation of the chunk-level request.
      const auto& qd = e.dense[0];
      std::map<std::uint32_t, float> qs;
      for (std::size_t i = 0; i < sq.indices.size(); ++i) qs[sq.indices[i]] = sq.values[i];
      auto dot = [&](std::size_t p) {
        double s = 0;
        for (int d = 0; d < kDim; ++d)
          s += static_cast<double>(qd[static_cast<std::size_t>(d)]) * points[p].dense[static_cast<std::size_t>(d)];
        return s;
      };
      auto sparse_score = [&](std::size_t p) {
        double s = 0;
        bool any = false;
        for (auto [i, v] : points[p].sparse)
          if (auto it = qs.find(i); it != qs.end()) {
            s += it->second * idf(i) * v;
            any = true;
          }
        return any ? s : std::nan("");
      };
      std::vector<std::size_t> matching;
      for (auto p : allowed)
        if (points[p].has(w1) || points[p].has(w2)) matching.push_back(p);
      auto keyword_list = top(matching, 100, dot, uuids);
      auto hybrid = rrf({top(allowed, 1000, dot, uuids), top(allowed, 1000, sparse_score, uuids)}, 100, uuids);
      auto fused = rrf({keyword_list, hybrid}, 100, uuids);
      std::vector<std::string> truth;
      for (auto p : fused)
        if (points[p].doc % 20 != 0 && truth.size() < 20) truth.push_back(points[p].uuid);
      std::size_t hit = 0;
      for (const auto& u : truth) hit += std::count(chunk_uuids.begin(), chunk_uuids.end(), u) > 0;
      recall.push_back(truth.empty() ? 1.0 : static_cast<double>(hit) / static_cast<double>(truth.size()));
    }
  }
  double mean_recall = 0;
  for (double r : recall) mean_recall += r;
  mean_recall /= static_cast<double>(recall.size());
  std::printf(
      "RESULT kb_search chunk_p50_ms=%.2f chunk_p99_ms=%.2f doc_p50_ms=%.2f doc_p99_ms=%.2f raw_p50_ms=%.2f "
      "model_fake_mean_ms=%.2f own_share=%.3f recall20=%.4f\n",
      percentile(chunk_ms, 0.5), percentile(chunk_ms, 0.99), percentile(doc_ms, 0.5), percentile(doc_ms, 0.99),
      percentile(raw_ms, 0.5), model_total / static_cast<double>(chunk_ms.size() + doc_ms.size()),
      1.0 - store_total / (entry_total - model_total), mean_recall);
  return 0;
}
