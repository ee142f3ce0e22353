// Benchmark of the vector server against in-process dense indexes, on one generated
// data set: 100,000 chunk points (384-dimensional unit dense vectors in 500 clusters,
// ~60-entry sparse vectors over a Zipf vocabulary, the chunk payload with a
// knowledge-base id; one knowledge base holds ~1 % of the points). `--large` runs
// 1,000,000 points.
//
// What each side runs:
//   server (ours):  the real program over the real gRPC client, one request at a time:
//                   dense top-10 without filter and with 1 %, 10 %, 50 % knowledge-base
//                   filters (the "should" filter the search issues); sparse top-100 alone
//                   and with the 10 % filter (recall of its first ten);
//                   hybrid as the knowledge-base search issues it (dense and sparse
//                   prefetches of 1,000, fused by RRF into 100, fused again, 10 % filter,
//                   payload returned). Each kind is also sent with exact search asked for
//                   (filter first, then every allowed point scored) as the server's own
//                   exact figure.
//   hnswlib, FAISS: in this process, one thread (hnswlib compiled for this machine's
//                   vector units, FAISS as Debian ships it), the same points and graph settings
//                   (M 16, construction list 100, the server's default search list for
//                   that many points); graph searches
//                   post-filter with 2k/selectivity candidates and a list that long;
//                   FAISS flat is an exact scan (filtered through an id bitmap it is
//                   handed per query).
//   round trip:     a dense top-10 query on an empty collection through the same client.
// Where memory does not hold both sides at a million points, --server-only runs the
// server alone and --reference-only, in a process of its own afterwards, hnswlib alone
// over the same points and queries (the same seeds), with its dense rows and recall.
// Recall@10 of every side is against the exact answer computed here, filter first.
// Upserts are durable (acknowledged after the log is synced): the load in batches of
// 1,000 from 4 concurrent clients, then 20,000 more points in batches of 20 (what the
// chunk job sends) from 8 concurrent clients. Memory is the server's resident-size
// growth over the load, against the raw vector bytes (4 bytes per dense dimension, 8
// per sparse entry).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <spdlog/spdlog.h>

#include "dataset.hpp"
#include "references.hpp"
#include "vector_db/qdrant.hpp"
#include "vector_server/server_process.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using bench::kDim;

constexpr std::size_t kLoadBatch = 1000;
constexpr std::size_t kLoadWriters = 4;
constexpr std::size_t kSmallBatch = 20;
constexpr std::size_t kSmallWriters = 8;
constexpr std::size_t kSmallPoints = 20000;
constexpr std::size_t kBuildThreads = 4;
constexpr std::size_t kSparseLimit = 100;
constexpr std::size_t kHybridEach = 1000;
constexpr std::size_t kHybridFused = 100;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  auto i = static_cast<std::size_t>(std::ceil(p * static_cast<double>(v.size()))) - 1;
  return v[std::min(i, v.size() - 1)];
}

struct Timings {
  std::vector<double> ms;
  std::vector<double> inside_ms;  // as the server reports it, without transport
  double recall_sum = 0;
  void add(double t, double recall, double inside = 0) {
    ms.push_back(t);
    inside_ms.push_back(inside);
    recall_sum += recall;
  }
  double pct(double p) const { return percentile(ms, p); }
  double inside_p50() const { return percentile(inside_ms, 0.5); }
  double recall() const { return ms.empty() ? 0 : recall_sum / static_cast<double>(ms.size()); }
};

enum class Kind { dense, sparse, hybrid };
struct QueryKind {
  std::string name;
  Kind kind;
  std::int64_t percent;  // knowledge bases in the filter (1 each), 0: none
};

const std::vector<QueryKind> kKinds = {
    {"dense", Kind::dense, 0},        {"dense_f1", Kind::dense, 1}, {"dense_f10", Kind::dense, 10},
    {"dense_f50", Kind::dense, 50},   {"sparse", Kind::sparse, 0},  {"sparse_f10", Kind::sparse, 10},
    {"hybrid_f10", Kind::hybrid, 10},
};

std::vector<std::int64_t> filter_of(const QueryKind& k, const bench::Query& q) {
  return k.percent ? bench::kb_range(q.kb_first, k.percent) : std::vector<std::int64_t>{};
}

void set_dense(qdrant::Query* query, const std::vector<float>& v) {
  query->mutable_nearest()->mutable_dense()->mutable_data()->Add(v.begin(), v.end());
}
void set_sparse(qdrant::Query* query, const bench::SparsePairs& s) {
  auto* sv = query->mutable_nearest()->mutable_sparse();
  for (auto [t, w] : s) {
    sv->add_indices(t);
    sv->add_values(w);
  }
}

qdrant::QueryPoints request_for(const std::string& collection, const QueryKind& k, const bench::Query& q, bool exact) {
  qdrant::QueryPoints req;
  req.set_collection_name(collection);
  auto kbs = filter_of(k, q);
  if (!kbs.empty()) *req.mutable_filter() = vector_db::integer_should_filter("knowledge_base_id", kbs);
  switch (k.kind) {
    case Kind::dense:
      set_dense(req.mutable_query(), q.dense);
      req.set_using_("dense");
      if (exact) req.mutable_params()->set_exact(true);
      req.set_limit(10);
      break;
    case Kind::sparse:
      set_sparse(req.mutable_query(), q.sparse);
      req.set_using_("sparse");
      req.set_limit(kSparseLimit);
      break;
    case Kind::hybrid: {
      auto* hybrid = req.add_prefetch();
      auto* dp = hybrid->add_prefetch();
      set_dense(dp->mutable_query(), q.dense);
      dp->set_using_("dense");
      dp->set_limit(kHybridEach);
      if (exact) dp->mutable_params()->set_exact(true);
      auto* sp = hybrid->add_prefetch();
      set_sparse(sp->mutable_query(), q.sparse);
      sp->set_using_("sparse");
      sp->set_limit(kHybridEach);
      hybrid->mutable_query()->set_fusion(qdrant::RRF);
      hybrid->set_limit(kHybridFused);
      req.mutable_query()->set_fusion(qdrant::RRF);
      req.set_limit(kHybridFused);
      req.mutable_with_payload()->set_enable(true);
      break;
    }
  }
  return req;
}

bench::Ranked truth_of(const bench::Exact& e, const QueryKind& k, const bench::Query& q) {
  auto kbs = filter_of(k, q);
  switch (k.kind) {
    case Kind::dense: return e.dense(kbs, 10);
    case Kind::sparse: return e.sparse(kbs, kSparseLimit);
    case Kind::hybrid: return e.hybrid(kbs, kHybridEach, kHybridFused);
  }
  return {};
}

std::vector<qdrant::PointStruct> points_of(const bench::Data& d, std::size_t from, std::size_t to,
                                           const std::string& id_suffix = "") {
  std::vector<qdrant::PointStruct> points;
  for (std::size_t i = from; i < to; ++i) {
    std::vector<float> dense(&d.dense[i * kDim], &d.dense[i * kDim] + kDim);
    vector_db::SparseVector sv;
    for (auto [t, w] : d.sparse[i]) {
      sv.indices.push_back(static_cast<std::int32_t>(t));
      sv.values.push_back(w);
    }
    auto payload = *vector_db::to_payload({{"team_id", 1},
                                           {"knowledge_base_id", d.kb[i]},
                                           {"user_id", 1},
                                           {"document_id", static_cast<std::int64_t>(i / bench::kChunksPerDocument)},
                                           {"chunk_index", static_cast<std::int64_t>(i % bench::kChunksPerDocument)},
                                           {"text", "chunk text " + std::to_string(i)},
                                           {"file_name", "paper.pdf"},
                                           {"section_name", ""},
                                           {"purposes", {"knowledge_qa"}}});
    points.push_back(vector_db::make_chunk_point(d.ids[i] + id_suffix, std::move(payload), std::move(dense), sv));
  }
  return points;
}

// Points per second for `count` points from `from`, in `batch`-sized requests from
// `writers` concurrent clients; 0 when a request fails.
double upsert_rate(const vector_db::QdrantVectorDB& db, const std::string& collection, const bench::Data& d,
                   std::size_t count, std::size_t batch, std::size_t writers) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  auto t0 = Clock::now();
  std::vector<std::thread> pool;
  for (std::size_t w = 0; w < writers; ++w)
    pool.emplace_back([&] {
      for (std::size_t start; !failed && (start = next.fetch_add(batch)) < count;) {
        if (auto r = db.insert_points(collection, points_of(d, start, std::min(count, start + batch))); !r) {
          std::fprintf(stderr, "upsert failed: %s\n", r.error().text().c_str());
          failed = true;
        }
      }
    });
  for (auto& t : pool) t.join();
  return failed ? 0.0 : static_cast<double>(count) / (ms_since(t0) / 1000.0);
}

double rss_bytes(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) * 1024.0;
  return 0;
}

std::vector<std::string> ids_of(const qdrant::QueryResponse& r) {
  std::vector<std::string> out;
  for (const auto& p : r.result()) out.push_back(p.id().uuid());
  return out;
}

// The exact answers of every query for every kind, a few queries at a time.
std::vector<std::vector<bench::Ranked>> exact_answers(const bench::Data& data, const std::vector<bench::Query>& qs) {
  std::vector<std::vector<bench::Ranked>> truth(qs.size(), std::vector<bench::Ranked>(kKinds.size()));
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> pool;
  for (std::size_t t = 0; t < kBuildThreads; ++t)
    pool.emplace_back([&] {
      for (std::size_t i; (i = next.fetch_add(1)) < qs.size();) {
        bench::Exact e(data, qs[i]);
        for (std::size_t k = 0; k < kKinds.size(); ++k) truth[i][k] = truth_of(e, kKinds[k], qs[i]);
      }
    });
  for (auto& t : pool) t.join();
  return truth;
}

void print_row(const std::string& kind, const std::string& side, const Timings& t) {
  std::printf("%-11s %-12s %9.3f %9.3f %9.4f %10.3f\n", kind.c_str(), side.c_str(), t.pct(0.5), t.pct(0.99),
              t.recall(), t.inside_p50());
}

// hnswlib alone over the same generated points and queries (the same seeds), for a
// machine without the memory to hold it beside the server at a million points: the
// server's side runs first with --server-only, this in a process of its own after it.
int reference_only(std::size_t points, std::size_t queries) {
  std::printf("generating %zu points, %zu queries (hnswlib alone)...\n", points, queries);
  std::fflush(stdout);
  const bench::Data data = bench::generate(points);
  const auto qs = bench::make_queries(data, queries);
  const auto truth = exact_answers(data, qs);
  auto t0 = Clock::now();
  auto ref = bench::make_hnswlib(data, kBuildThreads);
  std::printf("hnswlib built in %.1f s with %zu threads\n", ms_since(t0) / 1000.0, kBuildThreads);
  std::map<std::string, Timings> times;
  for (std::size_t i = 0; i < qs.size(); ++i)
    for (std::size_t k = 0; k < kKinds.size(); ++k) {
      const auto& kind = kKinds[k];
      if (kind.kind != Kind::dense) continue;
      auto b = Clock::now();
      auto found = ref->search(qs[i].dense.data(), 10, filter_of(kind, qs[i]));
      double t = ms_since(b);
      std::vector<std::string> ids;
      for (auto p : found) ids.push_back(data.ids[p]);
      times[kind.name].add(t, bench::recall_at(ids, truth[i][k], data, 10));
    }
  std::printf("\n%-11s %-12s %9s %9s %9s %10s\n", "kind", "side", "p50_ms", "p99_ms", "recall10", "inside_p50");
  for (const auto& kind : kKinds)
    if (times.count(kind.name)) print_row(kind.name, ref->name(), times[kind.name]);
  std::printf("RESULT vector_store hnswlib_p50_ms=%.3f hnswlib_recall10=%.4f\n", times["dense"].pct(0.5),
              times["dense"].recall());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t points = 100000;
  std::size_t queries = 200;
  bool with_references = true;  // off only to profile the server alone
  std::string only_kind;        // one kind alone, to profile it
  bool reference_alone = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--large") points = 1000000;
    if (a == "--points" && i + 1 < argc) points = std::stoul(argv[++i]);
    if (a == "--queries" && i + 1 < argc) queries = std::stoul(argv[++i]);
    if (a == "--server-only") with_references = false;
    if (a == "--reference-only") reference_alone = true;
    if (a == "--only" && i + 1 < argc) only_kind = argv[++i];
  }
  if (reference_alone) return reference_only(points, queries);
  spdlog::set_level(spdlog::level::warn);
  auto dir = std::filesystem::temp_directory_path() / ("velmora-vector-bench-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  auto server = vector_server::ServerProcess::start(
      {vector_server::default_server_binary(), dir, std::nullopt, std::chrono::seconds(60)});
  if (!server) {
    std::fprintf(stderr, "%s\n", server.error().c_str());
    return 1;
  }
  const int pid = static_cast<int>((*server)->pid());
  auto db = vector_db::QdrantVectorDB::create((*server)->grpc_url(), "",
                                              {std::chrono::milliseconds(120000), std::chrono::milliseconds(5000)});
  if (!db) return 1;
  const std::string collection = "chunks", empty = "empty", small = "small";
  for (const auto& name : {collection, empty})
    if (auto r = db->create_doc_collection(name, kDim, 1); !r) {
      std::fprintf(stderr, "%s\n", r.error().text().c_str());
      return 1;
    }

  std::printf("generating %zu points, %zu queries...\n", points, queries);
  std::fflush(stdout);
  const bench::Data data = bench::generate(points);
  const auto qs = bench::make_queries(data, queries);

  const double rss_before = rss_bytes(pid);
  const double upsert_per_s = upsert_rate(*db, collection, data, points, kLoadBatch, kLoadWriters);
  if (upsert_per_s == 0) return 1;
  std::printf("load: %.0f points/s durable (batches of %zu, %zu clients)\n", upsert_per_s, kLoadBatch, kLoadWriters);
  std::fflush(stdout);

  // While the server's graph catches up: the exact answers and the in-process indexes.
  // The graph's progress is watched meanwhile, so its time is its own.
  auto t_ref = Clock::now();
  std::atomic<double> graph_s{-1};
  std::thread graph_watch([&] {
    for (;;) {
      auto info = db->get_collection_info(collection);
      if (info && info->status() == qdrant::Green) break;
      if (ms_since(t_ref) > 3600e3) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    graph_s = ms_since(t_ref) / 1000.0;
  });
  const auto truth = exact_answers(data, qs);
  std::vector<std::unique_ptr<bench::DenseReference>> refs;
  if (with_references) {
    refs.push_back(bench::make_hnswlib(data, kBuildThreads));
    refs.push_back(bench::make_faiss_hnsw(data, kBuildThreads));
    refs.push_back(bench::make_faiss_flat(data));
  }
  std::printf("exact answers and in-process indexes ready in %.1f s\n", ms_since(t_ref) / 1000.0);
  graph_watch.join();
  std::printf("server graph complete %.1f s after the load\n", graph_s.load());
  const double rss_loaded = rss_bytes(pid);
  const double raw_bytes = static_cast<double>(points) * (kDim * 4.0 + bench::kSparseNnz * 8.0);
  const double mem_ratio = (rss_loaded - rss_before) / raw_bytes;
  std::printf("server memory: %.0f bytes per point over the load, raw vectors %.0f\n",
              (rss_loaded - rss_before) / static_cast<double>(points), raw_bytes / static_cast<double>(points));
  std::printf("querying, server pid %d\n", pid);
  std::fflush(stdout);

  // Every query runs on every side before the next: load changes hit all sides alike.
  std::map<std::string, Timings> server_t, exact_t;
  std::map<std::pair<std::string, std::string>, Timings> ref_t;
  Timings rtt;
  const QueryKind empty_kind{"dense", Kind::dense, 0};
  for (std::size_t i = 0; i < qs.size(); ++i) {
    const auto& q = qs[i];
    auto a = Clock::now();
    if (!db->query(request_for(empty, empty_kind, q, false))) return 1;
    rtt.add(ms_since(a), 1.0);
    for (std::size_t k = 0; k < kKinds.size(); ++k) {
      const auto& kind = kKinds[k];
      if (!only_kind.empty() && kind.name != only_kind) continue;
      for (bool exact : {false, true}) {
        if (exact && !only_kind.empty()) continue;
        auto req = request_for(collection, kind, q, exact);
        auto b = Clock::now();
        auto got = db->query(req);
        double t = ms_since(b);
        if (!got) {
          std::fprintf(stderr, "%s query failed: %s\n", kind.name.c_str(), got.error().text().c_str());
          return 1;
        }
        (exact ? exact_t : server_t)[kind.name].add(t, bench::recall_at(ids_of(*got), truth[i][k], data, 10),
                                                    got->time() * 1000.0);
      }
      if (kind.kind != Kind::dense) continue;
      for (auto& ref : refs) {
        auto kbs = filter_of(kind, q);
        auto b = Clock::now();
        auto found = ref->search(q.dense.data(), 10, kbs);
        double t = ms_since(b);
        std::vector<std::string> ids;
        for (auto p : found) ids.push_back(data.ids[p]);
        ref_t[{ref->name(), kind.name}].add(t, bench::recall_at(ids, truth[i][k], data, 10));
      }
    }
  }

  std::printf("\n%-11s %-12s %9s %9s %9s %10s\n", "kind", "side", "p50_ms", "p99_ms", "recall10", "inside_p50");
  print_row("empty", "round_trip", rtt);
  for (const auto& kind : kKinds) {
    print_row(kind.name, "server", server_t[kind.name]);
    print_row(kind.name, "server_exact", exact_t[kind.name]);
    for (auto& ref : refs)
      if (ref_t.count({ref->name(), kind.name})) print_row(kind.name, ref->name(), ref_t[{ref->name(), kind.name}]);
  }
  std::fflush(stdout);

  if (auto r = db->create_doc_collection(small, kDim, 1); !r) return 1;
  const double small_per_s = upsert_rate(*db, small, data, std::min(points, kSmallPoints), kSmallBatch, kSmallWriters);
  std::printf("\nsmall upserts: %.0f points/s durable (batches of %zu, %zu clients)\n", small_per_s, kSmallBatch,
              kSmallWriters);

  (*server)->stop();
  std::filesystem::remove_all(dir);

  double recall = 1.0, filtered = 0;
  for (const auto& kind : kKinds) recall = std::min(recall, server_t[kind.name].recall());
  for (const char* f : {"dense_f1", "dense_f10", "dense_f50"}) filtered = std::max(filtered, server_t[f].pct(0.5));
  const double dense_p50 = server_t["dense"].pct(0.5);
  const double hnswlib_p50 = ref_t[{"hnswlib", "dense"}].pct(0.5);
  std::printf(
      "RESULT vector_store recall10=%.4f dense_p50_ms=%.3f hnswlib_p50_ms=%.3f dense_ratio=%.2f "
      "filtered_p50_ms=%.3f sparse_p50_ms=%.3f hybrid_p50_ms=%.3f upsert_per_s=%.0f upsert_small_per_s=%.0f mem_ratio=%.2f "
      "dense_recall10=%.4f hnswlib_recall10=%.4f graph_complete_s=%.1f\n",
      recall, dense_p50, hnswlib_p50, dense_p50 / (hnswlib_p50 + rtt.pct(0.5)), filtered,
      server_t["sparse"].pct(0.5), server_t["hybrid_f10"].pct(0.5), upsert_per_s, small_per_s, mem_ratio, server_t["dense"].recall(),
      ref_t[{"hnswlib", "dense"}].recall(), graph_s.load());
  return 0;
}
