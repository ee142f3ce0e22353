// Seeds 100,000 documents in 1,000 knowledge bases on a throwaway cluster, then times the
// paged document list and the permission look-up as the query code runs them, and shows
// the plans of exactly those statements: the server's auto_explain module logs the plan
// of every statement a fresh session runs, and one more call of each query on such a
// session puts the statements the code sends (its own text, its own parameters) in the
// server log, from where they are printed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "../shared/documents_seed.hpp"
#include "../shared/logged_plans.hpp"
#include "migration/migrator.hpp"
#include "seaorm_db/migrator.hpp"
#include "seaorm_db/query/knowledge/documents.hpp"
#include "seaorm_db/query/permission.hpp"
#include "test_support/pg_cluster.hpp"

#include <spdlog/spdlog.h>

using namespace seaorm_db;
using Clock = std::chrono::steady_clock;

namespace {

double median_ms(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

bool uses_index(const std::string& plans) {
  return plans.find("Index") != std::string::npos && plans.find("Seq Scan on knowledge_documents") == std::string::npos;
}

}  // namespace

int main() {
  spdlog::set_level(spdlog::level::warn);  // keep the migration log off the report
  test_support::PgCluster cluster;
  auto db = DatabaseConnection::open(cluster.create_database("bench"));
  if (!db) {
    std::fprintf(stderr, "connect: %s\n", db.error().display().c_str());
    return 1;
  }
  if (auto m = migration::Migrator::up(*db); !m) {
    std::fprintf(stderr, "migrate: %s\n", m.error().display().c_str());
    return 1;
  }
  auto t0 = Clock::now();
  if (auto s = db->execute(bench_seed::kDocuments); !s) {
    std::fprintf(stderr, "seed: %s\n", s.error().display().c_str());
    return 1;
  }
  std::fprintf(stderr, "seeded 100000 documents in %.1f s\n", std::chrono::duration<double>(Clock::now() - t0).count());

  using knowledge_documents_q = query::knowledge::documents::DocumentsQuery;
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::int64_t> kb(1, 1000), doc(1, 100000), user(2, 201);
  const std::vector<entities::DocumentStatus> statuses = {entities::DocumentStatus::Completed,
                                                          entities::DocumentStatus::Failed};
  std::vector<double> list_ms, perm_ms;
  for (int i = 0; i < 600; ++i) {
    auto a = Clock::now();
    auto page = knowledge_documents_q::select_by_base_id_and_status(*db, kb(rng), statuses, 20, 1 + i % 3);
    auto b = Clock::now();
    auto perm = query::permission::PermissionQuery::document_permission(*db, {user(rng), false, false}, doc(rng));
    auto c = Clock::now();
    if (!page || !perm) {
      std::fprintf(stderr, "query failed\n");
      return 1;
    }
    if (i >= 100) {  // the first rounds warm the pool and caches
      list_ms.push_back(std::chrono::duration<double, std::milli>(b - a).count());
      perm_ms.push_back(std::chrono::duration<double, std::milli>(c - b).count());
    }
  }

  // The plans of the statements the two queries send, from a session that explains them.
  const auto server_log = std::filesystem::path(cluster.data_dir()).parent_path() / "postgres.log";
  for (const char* setting : {"session_preload_libraries = 'auto_explain'", "auto_explain.log_min_duration = 0",
                              "auto_explain.log_nested_statements = on"})
    if (auto r = db->execute(std::string("ALTER DATABASE bench SET ") + setting); !r) {
      std::fprintf(stderr, "auto_explain: %s\n", r.error().display().c_str());
      return 1;
    }
  const auto log_start = static_cast<std::streamoff>(std::filesystem::file_size(server_log));
  auto explained = DatabaseConnection::open(cluster.url("bench"));
  if (!explained) return 1;
  (void)knowledge_documents_q::select_by_base_id_and_status(*explained, 500, statuses, 20, 2);
  const std::string list_plan = bench_seed::logged_plans(server_log, log_start);
  const auto between = static_cast<std::streamoff>(std::filesystem::file_size(server_log));
  (void)query::permission::PermissionQuery::document_permission(*explained, {17, false, false}, 4242);
  const std::string perm_plan = bench_seed::logged_plans(server_log, between);
  if (list_plan.empty() || perm_plan.empty()) {
    std::fprintf(stderr, "no plans in %s\n", server_log.c_str());
    return 1;
  }
  std::printf("document list, as run:\n%s\npermission look-up, as run:\n%s\n", list_plan.c_str(), perm_plan.c_str());
  std::printf("RESULT queries list_ms=%.3f permission_ms=%.3f index_used=%d\n", median_ms(list_ms), median_ms(perm_ms),
              uses_index(list_plan) && uses_index(perm_plan) ? 1 : 0);
  return 0;
}
