// Benchmark of the vector server: 100,000 chunk points (384-dimensional dense and
// ~60-entry sparse vectors) in ten knowledge bases. Upserts go through the client
// with durability on, from four concurrent writers. Hybrid queries filtered to one
// knowledge base (10 %) are timed both ways through the same client and gRPC transport:
//   indexed side:   the query as search sends it (graph walk restricted by the filter);
//   reference side: the same request with exact search on its dense prefetch, so the
//                   server scores every point the filter lets through (filter first,
//                   then a full scan of that subset), the sparse prefetch as on the other side.
// Recall@10 is measured against an exact evaluation in this process that also filters
// first and then scores the subset (dense cosine, sparse dot with IDF, fused by rank).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <spdlog/spdlog.h>

#include "vector_db/qdrant.hpp"
#include "vector_server/distance.hpp"
#include "vector_server/server_process.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kPoints = 100000;
constexpr std::size_t kDim = 384;
constexpr std::size_t kSparseNnz = 60;
constexpr std::uint32_t kVocab = 30000;
constexpr std::int64_t kKnowledgeBases = 10;
constexpr std::size_t kClusters = 500;
constexpr std::size_t kBatch = 256;
constexpr std::size_t kWriters = 4;  // concurrent upserting clients, as parallel indexing jobs are
constexpr int kQueries = 60;

struct Data {
  std::vector<std::string> ids;
  std::vector<float> dense;  // unit length, kPoints x kDim
  std::vector<std::vector<std::pair<std::uint32_t, float>>> sparse;
  std::vector<std::int64_t> kb;
  std::unordered_map<std::uint32_t, double> df;
};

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

Data generate() {
  Data d;
  std::mt19937_64 rng(20261217);
  std::normal_distribution<float> normal;
  std::vector<float> centres(kClusters * kDim);
  for (auto& x : centres) x = normal(rng);
  d.dense.resize(kPoints * kDim);
  d.sparse.resize(kPoints);
  for (std::size_t i = 0; i < kPoints; ++i) {
    d.ids.push_back(uuid(rng));
    d.kb.push_back(static_cast<std::int64_t>(i / 20) % kKnowledgeBases + 1);
    const float* c = &centres[(rng() % kClusters) * kDim];
    float* v = &d.dense[i * kDim];
    for (std::size_t k = 0; k < kDim; ++k) v[k] = c[k] + 0.8f * normal(rng);
    vector_server::normalize(v, kDim);
    std::map<std::uint32_t, float> terms;
    while (terms.size() < kSparseNnz) terms[zipf_term(rng)] = 0.05f + static_cast<float>(rng() % 1000) / 1000.0f;
    for (auto [t, w] : terms) {
      d.sparse[i].emplace_back(t, w);
      d.df[t] += 1;
    }
  }
  return d;
}

struct Query {
  std::vector<float> dense;
  std::vector<std::pair<std::uint32_t, float>> sparse;
  std::int64_t kb;
};

Query make_query(const Data& d, std::mt19937_64& rng) {
  std::normal_distribution<float> normal;
  std::size_t near = rng() % kPoints;
  Query q;
  q.kb = static_cast<std::int64_t>(rng() % kKnowledgeBases) + 1;
  q.dense.assign(&d.dense[near * kDim], &d.dense[near * kDim] + kDim);
  for (auto& x : q.dense) x += 0.05f * normal(rng);
  std::set<std::uint32_t> terms;
  for (std::size_t k = 0; k < 4; ++k) terms.insert(d.sparse[near][rng() % kSparseNnz].first);
  while (terms.size() < 8) terms.insert(zipf_term(rng));
  for (auto t : terms) q.sparse.emplace_back(t, 0.3f + static_cast<float>(rng() % 70) / 100.0f);
  return q;
}

qdrant::QueryPoints request_for(const std::string& collection, const Query& q, bool exact = false) {
  qdrant::QueryPoints req;
  req.set_collection_name(collection);
  auto* hybrid = req.add_prefetch();
  auto* dp = hybrid->add_prefetch();
  dp->mutable_query()->mutable_nearest()->mutable_dense()->mutable_data()->Add(q.dense.begin(), q.dense.end());
  dp->set_using_("dense");
  dp->set_limit(1000);
  if (exact) dp->mutable_params()->set_exact(true);
  auto* sp = hybrid->add_prefetch();
  auto* sv = sp->mutable_query()->mutable_nearest()->mutable_sparse();
  for (auto [t, w] : q.sparse) {
    sv->add_indices(t);
    sv->add_values(w);
  }
  sp->set_using_("sparse");
  sp->set_limit(1000);
  hybrid->mutable_query()->set_fusion(qdrant::RRF);
  hybrid->set_limit(100);
  req.mutable_query()->set_fusion(qdrant::RRF);
  *req.mutable_filter() = vector_db::integer_should_filter("knowledge_base_id", {q.kb});
  req.set_limit(100);
  req.mutable_with_payload()->set_enable(true);
  return req;
}

using Ranked = std::vector<std::pair<float, std::size_t>>;

Ranked top(Ranked all, std::size_t k, const Data& d) {
  auto better = [&](auto& a, auto& b) { return a.first != b.first ? a.first > b.first : d.ids[a.second] < d.ids[b.second]; };
  if (all.size() > k) {
    std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(k), all.end(), better);
    all.resize(k);
  } else {
    std::sort(all.begin(), all.end(), better);
  }
  return all;
}

Ranked rrf(const std::vector<Ranked>& lists, std::size_t k, const Data& d) {
  std::unordered_map<std::size_t, double> fused;
  for (const auto& l : lists)
    for (std::size_t r = 0; r < l.size(); ++r) fused[l[r].second] += 1.0 / (2.0 + static_cast<double>(r + 1));
  Ranked out;
  for (auto [i, s] : fused) out.emplace_back(static_cast<float>(s), i);
  return top(std::move(out), k, d);
}

// Exact evaluation: the filter first, then every point it lets through scored on both vectors.
Ranked exact(const Data& d, const Query& q) {
  std::vector<float> qd = q.dense;
  vector_server::normalize(qd.data(), kDim);
  const double n = static_cast<double>(kPoints);
  std::unordered_map<std::uint32_t, double> qw;
  for (auto [t, w] : q.sparse) {
    auto it = d.df.find(t);
    double df = it == d.df.end() ? 0 : it->second;
    qw[t] = w * std::log((n - df + 0.5) / (df + 0.5) + 1.0);
  }
  Ranked dense, sparse;
  for (std::size_t i = 0; i < kPoints; ++i) {
    if (d.kb[i] != q.kb) continue;
    float ds = vector_server::dot(qd.data(), &d.dense[i * kDim], kDim);
    double ss = 0;
    bool overlap = false;
    for (auto [t, w] : d.sparse[i]) {
      auto it = qw.find(t);
      if (it == qw.end()) continue;
      overlap = true;
      ss += it->second * w;
    }
    dense.emplace_back(ds, i);
    if (overlap) sparse.emplace_back(static_cast<float>(ss), i);
  }
  auto hybrid = rrf({top(std::move(dense), 1000, d), top(std::move(sparse), 1000, d)}, 100, d);
  return rrf({hybrid}, 100, d);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const bool wait_for_index = !(argc > 1 && std::string(argv[1]) == "--no-index-wait");
  spdlog::set_level(spdlog::level::warn);
  auto dir = std::filesystem::temp_directory_path() / ("velmora-vector-bench-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  auto server = vector_server::ServerProcess::start({vector_server::default_server_binary(), dir, std::nullopt, std::chrono::seconds(60)});
  if (!server) {
    std::fprintf(stderr, "%s\n", server.error().c_str());
    return 1;
  }
  auto db = vector_db::QdrantVectorDB::create((*server)->grpc_url(), "", {std::chrono::milliseconds(60000), std::chrono::milliseconds(5000)});
  if (!db) return 1;
  const std::string collection = "chunks";
  if (auto r = db->create_doc_collection(collection, kDim, 1); !r) {
    std::fprintf(stderr, "%s\n", r.error().text().c_str());
    return 1;
  }

  std::printf("generating %zu points...\n", kPoints);
  std::fflush(stdout);
  Data data = generate();

  // Upsert: every request is on disk before it is acknowledged.
  auto t0 = Clock::now();
  std::atomic<bool> failed{false};
  auto upsert_share = [&](std::size_t writer) {
  for (std::size_t start = writer * kBatch; start < kPoints && !failed; start += kBatch * kWriters) {
    std::vector<qdrant::PointStruct> points;
    for (std::size_t i = start; i < std::min(kPoints, start + kBatch); ++i) {
      std::vector<float> dense(&data.dense[i * kDim], &data.dense[i * kDim] + kDim);
      vector_db::SparseVector sv;
      for (auto [t, w] : data.sparse[i]) {
        sv.indices.push_back(static_cast<std::int32_t>(t));
        sv.values.push_back(w);
      }
      auto payload = *vector_db::to_payload({{"team_id", 1},
                                             {"knowledge_base_id", data.kb[i]},
                                             {"user_id", 1},
                                             {"document_id", static_cast<std::int64_t>(i / 20)},
                                             {"chunk_index", static_cast<std::int64_t>(i % 20)},
                                             {"text", "chunk text " + std::to_string(i)},
                                             {"file_name", "paper.pdf"},
                                             {"section_name", ""},
                                             {"purposes", {"knowledge_qa"}}});
      points.push_back(vector_db::make_chunk_point(data.ids[i], std::move(payload), std::move(dense), sv));
    }
    if (auto r = db->insert_points(collection, std::move(points)); !r) {
      std::fprintf(stderr, "upsert failed: %s\n", r.error().text().c_str());
      failed = true;
    }
  }
  };
  std::vector<std::thread> writers;
  for (std::size_t w = 0; w < kWriters; ++w) writers.emplace_back(upsert_share, w);
  for (auto& t : writers) t.join();
  if (failed) return 1;
  double upsert_s = std::chrono::duration<double>(Clock::now() - t0).count();
  double upsert_per_s = static_cast<double>(kPoints) / upsert_s;
  std::printf("upserted %zu points in %.2f s (%.0f points/s)\n", kPoints, upsert_s, upsert_per_s);

  // Let the graph index catch up so queries see the steady state.
  auto t1 = Clock::now();
  while (wait_for_index) {
    auto info = db->get_collection_info(collection);
    if (info && info->status() == qdrant::Green) break;
    if (Clock::now() - t1 > std::chrono::seconds(600)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  std::printf("graph index built %.1f s after the last upsert\n", std::chrono::duration<double>(Clock::now() - t1).count());

  std::printf("querying, server pid %d\n", static_cast<int>((*server)->pid()));
  std::fflush(stdout);
  if (!wait_for_index) {
    // Diagnostics: round trip of a trivial call, and each half of the hybrid query.
    std::mt19937_64 drng(99);
    std::vector<double> rt, dense_only, sparse_only;
    for (int i = 0; i < 20; ++i) {
      auto a = Clock::now();
      (void)db->count(collection, nullptr);
      rt.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
      Query q = make_query(data, drng);
      for (int half = 0; half < 2; ++half) {
        auto req = request_for(collection, q);
        auto* hybrid = req.mutable_prefetch(0);
        hybrid->mutable_prefetch()->DeleteSubrange(half == 0 ? 1 : 0, 1);
        auto b = Clock::now();
        (void)db->query(req);
        (half == 0 ? dense_only : sparse_only).push_back(std::chrono::duration<double, std::milli>(Clock::now() - b).count());
      }
    }
    std::printf("round trip %.3f ms, dense half %.3f ms, sparse half %.3f ms\n", median(rt), median(dense_only), median(sparse_only));
  }
  auto server_cpu_s = [&] {
    // utime + stime of the server process, in seconds
    std::FILE* f = std::fopen(("/proc/" + std::to_string((*server)->pid()) + "/stat").c_str(), "r");
    if (!f) return 0.0;
    char buf[4096];
    std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    const char* p = std::strrchr(buf, ')');
    unsigned long utime = 0, stime = 0;
    if (p) std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime);
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  };
  std::mt19937_64 rng(7);
  double cpu_before = server_cpu_s();
  std::vector<double> hybrid_ms, exact_ms, server_ms;
  double recall_sum = 0;
  for (int i = 0; i < kQueries; ++i) {
    Query q = make_query(data, rng);
    auto req = request_for(collection, q);
    auto a = Clock::now();
    auto got = db->query(req);
    hybrid_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
    if (!got) {
      std::fprintf(stderr, "query failed: %s\n", got.error().text().c_str());
      return 1;
    }
    server_ms.push_back(got->time() * 1000.0);
    auto b = Clock::now();
    auto reference = db->query(request_for(collection, q, true));
    exact_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - b).count());
    if (!reference) {
      std::fprintf(stderr, "exact query failed: %s\n", reference.error().text().c_str());
      return 1;
    }
    Ranked want = exact(data, q);
    std::set<std::string> truth;
    for (std::size_t k = 0; k < std::min<std::size_t>(10, want.size()); ++k) truth.insert(data.ids[want[k].second]);
    std::size_t hit = 0;
    for (int k = 0; k < std::min(10, got->result_size()); ++k) hit += truth.count(got->result(k).id().uuid());
    recall_sum += truth.empty() ? 1.0 : static_cast<double>(hit) / static_cast<double>(truth.size());
  }
  double cpu_per_query_ms = (server_cpu_s() - cpu_before) * 1000.0 / kQueries;
  double recall = recall_sum / kQueries;
  double med = median(hybrid_ms), med_exact = median(exact_ms);
  std::fflush(stdout);
  std::printf("hybrid query median %.3f ms (%.3f ms inside the server), same query with exact dense search %.3f ms\n",
              med, median(server_ms), med_exact);
  std::printf("server CPU time per query %.2f ms (all threads)\n", cpu_per_query_ms);
  (*server)->stop();
  std::filesystem::remove_all(dir);
  std::printf("RESULT vector_store recall10=%.4f median_ms=%.3f speedup_vs_exact=%.1f upsert_per_s=%.0f\n", recall, med,
              med_exact / med, upsert_per_s);
  return 0;
}
