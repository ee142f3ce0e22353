// POST /knowledge_documents/list through the assembled router, with real API keys, on the
// 100,000-document seed: 2,000 timed calls after a warm-up, spread over 20 seed callers
// (each reading about 10,500 documents), five filter bodies and pages 1-3. Every answer's
// total and page length are checked against a count made independently in SQL. The plans
// of the statements the route sends are printed from the server's auto_explain log.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include "../shared/documents_seed.hpp"
#include "../shared/logged_plans.hpp"
#include "migration/migrator.hpp"
#include "seaorm_db/query/api_key.hpp"
#include "seaorm_db/query/knowledge/document_list.hpp"
#include "seaorm_db/query/permission.hpp"
#include "server/app.hpp"
#include "server/db_caller_lookup.hpp"
#include "test_support/config_env.hpp"
#include "test_support/pg_cluster.hpp"

using Clock = std::chrono::steady_clock;
using nlohmann::json;

namespace {

const std::string kSecret = "documents-api-bench-secret";
constexpr int kCallers = 20;
constexpr int kWarmup = 200;
constexpr int kTimed = 2000;

std::string key_of(int user) {
  std::string key = "VM-bench" + std::to_string(user);
  key.resize(35, 'k');
  return key;
}

double percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * (v.size() - 1))];
}

int fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  return 1;
}

}  // namespace

int main() {
  spdlog::set_level(spdlog::level::warn);
  test_support::fill_config_environment();
  conf::update_config([](conf::Config& c) {
    c.base_uri = "/v1/api";
    c.disable_key = false;
    c.mode = conf::Mode::Server;
  });
  test_support::PgCluster cluster;
  auto db = seaorm_db::DatabaseConnection::open(cluster.create_database("bench"));
  if (!db) return fail("connect: " + db.error().display());
  if (auto m = migration::Migrator::up(*db); !m) return fail("migrate: " + m.error().display());
  if (auto s = db->execute(bench_seed::kDocuments); !s) return fail("seed: " + s.error().display());
  // A database in use has been vacuumed since its rows were written (autovacuum runs after
  // every 20 % of new rows), which lets counts read indexes alone.
  if (auto v = db->execute("VACUUM ANALYZE knowledge_documents"); !v) return fail("vacuum: " + v.error().display());
  std::string keys = "INSERT INTO api_keys (user_id, team_id, name, api_key) VALUES ";
  for (int u = 2; u < 2 + kCallers; ++u) {
    keys += (u > 2 ? ", (" : "(") + std::to_string(u) + ", 2, 'bench" + std::to_string(u) + "', '" +
            seaorm_db::query::api_key::key_digest(kSecret, key_of(u)) + "')";
  }
  if (auto k = db->execute(keys); !k) return fail("keys: " + k.error().display());

  auto lookup = std::make_shared<server::DbCallerLookup>(*db, kSecret);
  server::AppState state{server::ChatManager(), *db, lookup};
  state.keys = std::make_shared<const server::KeySeal>(kSecret);
  const server::Router router = server::build_app(state, [] { return conf::config(); }).first;

  // Per caller: the filter bodies, and what each must count (an independent SQL count).
  const std::vector<std::pair<std::string, std::string>> filters = {
      {"{}", "TRUE"},
      {R"({"status":["failed"]})", "d.status = 'failed'"},
      {R"({"title_like":"doc 1"})", "d.title ILIKE '%doc 1%'"},
      {R"({"doc_type":["pdf"],"created_at_range":["2020-01-01 00:00:00",null]})",
       "d.doc_type = 'pdf' AND d.created_at >= '2020-01-01 00:00:00'::timestamp"},
      {"KB", "KB"},
  };
  struct Case {
    int user;
    std::string body;
    std::int64_t total;
  };
  std::vector<Case> cases;
  for (int u = 2; u < 2 + kCallers; ++u) {
    const std::string user = std::to_string(u);
    const std::string kb = cluster.query_one(
        "SELECT min(kb.id) FROM knowledge_base kb JOIN team_users tu ON tu.team_id = kb.team_id WHERE tu.user_id = " +
            user,
        "bench");
    for (const auto& [body, condition] : filters) {
      const std::string b = body == "KB" ? R"({"knowledge_base_id":")" + kb + R"("})" : body;
      const std::string c = condition == "KB" ? "d.knowledge_base_id = " + kb : condition;
      const std::string total = cluster.query_one(
          "SELECT count(*) FROM knowledge_documents d WHERE (d.created_by_user_id = " + user +
              " OR d.knowledge_base_id IN (SELECT kb.id FROM knowledge_base kb JOIN team_users tu ON tu.team_id = "
              "kb.team_id WHERE tu.user_id = " +
              user + " AND tu.is_active)) AND " + c,
          "bench");
      cases.push_back({u, b, std::stoll(total)});
    }
  }
  for (std::size_t i = 0; i < filters.size(); ++i)
    std::fprintf(stderr, "first caller: %s matches %lld documents\n", cases[i].body.c_str(),
                 static_cast<long long>(cases[i].total));

  auto call = [&](const Case& c, int page) -> std::string {
    json body = json::parse(c.body);
    body["page"] = page;
    body["page_size"] = 20;
    server::Request req{server::http::verb::post, "/v1/api/knowledge_documents/list", 11};
    req.set(server::http::field::authorization, "Bearer " + key_of(c.user));
    req.set(server::http::field::content_type, "application/json");
    req.body() = body.dump();
    req.prepare_payload();
    auto r = server::call_blocking(router, std::move(req));
    if (r.status() != server::http::status::ok)
      return "status " + std::to_string(static_cast<unsigned>(r.status())) + ": " + r.body();
    const json answer = json::parse(r.body());
    const auto total = answer["data"]["pagination"]["total"].get<std::int64_t>();
    const auto expected_rows = std::clamp<std::int64_t>(c.total - 20 * (page - 1), 0, 20);
    if (total != c.total || static_cast<std::int64_t>(answer["data"]["knowledge_documents"].size()) != expected_rows)
      return "wrong answer for " + c.body + " page " + std::to_string(page) + ": total " + std::to_string(total) +
             ", expected " + std::to_string(c.total);
    return "";
  };

  std::vector<double> ms;
  std::map<std::string, std::vector<double>> by_filter;
  for (int i = 0; i < kWarmup + kTimed; ++i) {
    const Case& c = cases[(i * 7) % cases.size()];
    const int page = 1 + i % 3;
    auto a = Clock::now();
    const std::string problem = call(c, page);
    auto b = Clock::now();
    if (!problem.empty()) return fail(problem);
    if (i >= kWarmup) {
      ms.push_back(std::chrono::duration<double, std::milli>(b - a).count());
      by_filter[c.body.substr(0, 12)].push_back(ms.back());
    }
  }

  // The plans of what the route sends for a page past the first: unfiltered, by status and
  // by title.
  const auto server_log = std::filesystem::path(cluster.data_dir()).parent_path() / "postgres.log";
  for (const char* setting : {"session_preload_libraries = 'auto_explain'", "auto_explain.log_min_duration = 0",
                              "auto_explain.log_analyze = on", "auto_explain.log_buffers = on"})
    if (auto r = db->execute(std::string("ALTER DATABASE bench SET ") + setting); !r) return fail(r.error().display());
  const auto log_start = static_cast<std::streamoff>(std::filesystem::file_size(server_log));
  auto explained = seaorm_db::DatabaseConnection::open(cluster.url("bench"));
  if (!explained) return fail(explained.error().display());
  namespace dl = seaorm_db::query::knowledge::document_list;
  auto readable = seaorm_db::query::permission::PermissionQuery::readable_documents(*explained, {2, false, false});
  if (!readable) return fail(readable.error().display());
  // As the route sends an empty body: the creation and update ranges start at the epoch.
  dl::DocumentFilter none, completed, titled;
  for (auto* f : {&none, &completed, &titled}) {
    const auto epoch = seaorm_db::Timestamp{};
    f->processed_at = f->created_at = f->updated_at = dl::TimeRange{epoch, std::nullopt};
  }
  completed.status = std::vector<dl::DocumentStatus>{dl::DocumentStatus::Completed};
  titled.title_like = "doc 1";
  for (const auto* f : {&none, &completed, &titled})
    if (auto page = dl::DocumentListQuery::select_page(*explained, *readable, *f, 20, 20); !page)
      return fail(page.error().display());
  const std::string plans = bench_seed::logged_plans(server_log, log_start);
  if (plans.empty()) return fail("no plans in " + server_log.string());
  std::printf("statements of the list route, as run:\n%s\n", plans.c_str());
  for (const auto& [filter, times] : by_filter)
    std::printf("%-14s p50 %.3f ms  p99 %.3f ms\n", filter.c_str(), percentile(times, 0.5), percentile(times, 0.99));
  std::printf("RESULT documents_api p50_ms=%.3f p99_ms=%.3f\n", percentile(ms, 0.5), percentile(ms, 0.99));
  return 0;
}
