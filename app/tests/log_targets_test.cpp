// The program's own log set-up over a real database and the real API router: every line
// written while the database is connected and migrated and while requests pass through
// the command bridge names the component that spoke ("target:line: message").
#include <gtest/gtest.h>

#include <set>

#include "migration/migrator.hpp"
#include "seaorm_db/connection.hpp"
#include "server/app.hpp"
#include "server/db_caller_lookup.hpp"
#include "standins/shell_fixture.hpp"
#include "test_support/pg_cluster.hpp"
#include "tracing/tracing.hpp"
#include "velmora_lib/command/commands.hpp"
#include "velmora_lib/shell/bridge.hpp"
#include "velmora_lib/state.hpp"

using namespace command_test;
using nlohmann::json;

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_target_char(char c) { return (c >= 'a' && c <= 'z') || is_digit(c) || c == '_' || c == ':'; }

// "2026-01-02T03:04:05.123456Z  INFO 1234 seaorm_db::connection:21: get database connection"
// gives "seaorm_db::connection"; a line without a target gives nothing.
std::optional<std::string> target_of(const std::string& line) {
  const auto z = line.find("Z ");
  if (z != 26) return std::nullopt;
  std::size_t at = z + 2;
  while (at < line.size() && line[at] == ' ') ++at;
  while (at < line.size() && line[at] >= 'A' && line[at] <= 'Z') ++at;  // level
  if (at >= line.size() || line[at] != ' ') return std::nullopt;
  const std::size_t thread = ++at;
  while (at < line.size() && is_digit(line[at])) ++at;
  if (at == thread || at >= line.size() || line[at] != ' ') return std::nullopt;
  const std::size_t begin = ++at;
  while (at < line.size() && is_target_char(line[at])) ++at;
  // The target is everything before the last ":<digits>:" of that run.
  for (std::size_t colon = line.rfind(':', at - 1); colon != std::string::npos && colon > begin;
       colon = line.rfind(':', colon - 1)) {
    std::size_t end = colon + 1;
    while (end < line.size() && is_digit(line[end])) ++end;
    if (end > colon + 1 && end + 1 < line.size() && line[end] == ':' && line[end + 1] == ' ') {
      const std::string target = line.substr(begin, colon - begin);
      if (target.empty() || target.front() == ':' || target.back() == ':') return std::nullopt;
      return target;
    }
  }
  return std::nullopt;
}

TEST(TargetOf, ReadsTheTargetOrNothing) {
  struct Case {
    const char* line;
    std::optional<std::string> target;
  };
  const Case cases[] = {
      {"2026-01-02T03:04:05.123456Z  INFO 77 seaorm_db::connection:21: get database connection",
       "seaorm_db::connection"},
      {"2026-01-02T03:04:05.123456Z ERROR 77 seaorm_db:9: error: a: 1: b", "seaorm_db"},
      {"2026-01-02T03:04:05.123456Z  INFO 77 get database connection", std::nullopt},
      {"2026-01-02T03:04:05.123456Z  INFO 77 Applying migration 'm1'", std::nullopt},
      {"2026-01-02T03:04:05.123456Z  INFO 77 :12: no target", std::nullopt},
      {"plain text", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(target_of(c.line), c.target) << c.line;
}

TEST(ProgramLog, EveryLineOfARequestThroughTheBridgeNamesItsTarget) {
  Shell shell("logtargets");
  velmora_lib::utils::init_log(shell.app().folders());

  const auto url = test_support::PgCluster::shared().create_database();
  migration::install();
  const auto& db = seaorm_db::connection::get_db_with_url(url);
  auto lookup = std::make_shared<server::DbCallerLookup>(db, "log-test-secret");
  auto [router, server_state] =
      server::build_app(server::AppState{server::ChatManager(), db, lookup}, [] { return conf::config(); });
  auto state = std::make_shared<velmora_lib::state::AppState>(velmora_lib::state::AppState{
      std::make_shared<velmora_lib::state::GuardedRouter>(), server_state, velmora_lib::embedded_pg::EmbeddedPg{}, db});
  state->router->router = std::move(router);
  shell.app().manage(state);
  velmora_lib::command::register_commands(shell.app().commands());

  const auto page_invoke = [&](json request) {
    request["body"] = nullptr;
    if (!request.contains("headers")) request["headers"] = json::object();
    const std::string message = json{{"cmd", "velmora"}, {"args", {{"request", std::move(request)}}}}.dump();
    return shell.run(velmora_lib::shell::bridge::handle(shell.app(), message));
  };
  const json health = page_invoke({{"path", "/api/health"}, {"method", "GET"}});
  EXPECT_TRUE(health["ok"].get<bool>()) << health.dump();
  // The caller is looked up in the database; the unknown route's answer is logged.
  const json refused = page_invoke(
      {{"path", "/v1/api/user/me"}, {"method", "GET"}, {"headers", {{"Authorization", "Bearer sk-unknown"}}}});
  EXPECT_TRUE(refused["ok"].get<bool>()) << refused.dump();
  tracing::flush();

  std::vector<std::string> lines;
  for (const auto& entry : fs::directory_iterator(shell.log_dir())) {
    std::istringstream text(read_file(entry.path()));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
  }
  std::set<std::string> targets;
  for (const auto& line : lines) {
    const auto target = target_of(line);
    ASSERT_TRUE(target) << "line without a target: " << line;
    targets.insert(*target);
  }
  for (const char* expected : {"seaorm_db::connection", "seaorm_db::migrator", "server::middlewares::log_error_resp"})
    EXPECT_TRUE(targets.count(expected)) << expected;
}

}  // namespace
