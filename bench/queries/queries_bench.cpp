// Seeds 100,000 documents in 1,000 knowledge bases on a throwaway cluster, then times the
// paged document list and the permission look-up, and shows the plans they run with.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "migration/migrator.hpp"
#include "seaorm_db/query/knowledge/documents.hpp"
#include "seaorm_db/query/permission.hpp"
#include "test_support/pg_cluster.hpp"

#include <spdlog/spdlog.h>

using namespace seaorm_db;
using Clock = std::chrono::steady_clock;

namespace {

const char* kSeed = R"SQL(
INSERT INTO users (id, name) SELECT g, 'user' || g FROM generate_series(2, 201) g;
INSERT INTO teams (id, name, created_by_user_id) SELECT g, 'team' || g, 2 + (g % 200) FROM generate_series(2, 101) g;
INSERT INTO team_users (user_id, team_id, roles)
  SELECT u, t, CASE WHEN u % 2 = 0 THEN '{Collaborator}'::role[] ELSE '{TeamManager}'::role[] END
  FROM generate_series(2, 201) u, generate_series(2, 101) t WHERE (u + t) % 10 = 0;
INSERT INTO knowledge_base (id, team_id, name, created_by_user_id, hash)
  SELECT g, 2 + (g % 100), 'kb' || g, 2 + (g % 200), 'h' || g FROM generate_series(1, 1000) g;
INSERT INTO knowledge_documents (knowledge_base_id, title, source_type, doc_type, splitter_name, created_by_user_id,
    status, hash_md5, created_at, content)
  SELECT 1 + (g % 1000), 'doc ' || g, 'file_upload', 'pdf', 'token', 2 + (g % 200),
    CASE WHEN g % 5 = 0 THEN 'failed'::document_status ELSE 'completed'::document_status END,
    md5(g::text), now() - (g || ' seconds')::interval, repeat('x', 200)
  FROM generate_series(1, 100000) g;
ANALYZE;
)SQL";

double median_ms(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string explain(const DatabaseConnection& db, const std::string& sql, const pg::Params& p) {
  auto r = db.query("EXPLAIN " + sql, p);
  if (!r) return "EXPLAIN failed: " + r.error().display();
  std::string out;
  for (int i = 0; i < r->rows(); ++i) out += std::string(r->cell(i, 0)) + "\n";
  return out;
}

bool uses_index(const std::string& plan) {
  return plan.find("Index") != std::string::npos && plan.find("Seq Scan on knowledge_documents") == std::string::npos;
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
  if (auto s = db->execute(kSeed); !s) {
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

  // The plans of the two statements, with representative values.
  pg::Params lp;
  lp.bind(std::int64_t{500}).bind(statuses).bind(std::int64_t{20}).bind(std::int64_t{20});
  auto list_plan = explain(*db,
                           "SELECT * FROM knowledge_documents WHERE knowledge_base_id = $1 AND status = "
                           "ANY(CAST($2 AS document_status[])) ORDER BY created_at DESC, id DESC LIMIT $3 OFFSET $4",
                           lp);
  pg::Params pp;
  pp.bind(std::int64_t{4242}).bind(std::int64_t{17});
  auto perm_plan = explain(*db,
                           "SELECT d.created_by_user_id, tu.roles::text[] AS roles FROM knowledge_documents d "
                           "JOIN knowledge_base kb ON kb.id = d.knowledge_base_id LEFT JOIN team_users tu ON tu.team_id = "
                           "kb.team_id AND tu.user_id = $2 AND tu.is_active WHERE d.id = $1",
                           pp);
  std::printf("document list plan:\n%s\npermission plan:\n%s\n", list_plan.c_str(), perm_plan.c_str());
  std::printf("RESULT queries list_ms=%.3f permission_ms=%.3f index_used=%d\n", median_ms(list_ms), median_ms(perm_ms),
              uses_index(list_plan) && uses_index(perm_plan) ? 1 : 0);
  return 0;
}
