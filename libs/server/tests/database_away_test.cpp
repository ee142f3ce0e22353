// Requests of many routes while the database server restarts: each is refused for now,
// 503 with the text that says to repeat it in a few seconds, in one warning that names the
// request and the cause, and answers again once the server is back. The callers are known
// without the database (the key check has its own test), so each request reaches its
// handler's own statements.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "migration/migrator.hpp"
#include "seaorm_db/migrator.hpp"
#include "test_app.hpp"
#include "test_support/config_env.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/pg_cluster.hpp"

namespace {

using namespace server;

const std::string kAdmin = "VM-adminadminadminadminadminadmin01";
// The same user's key without the administrator's right: its chat sessions are checked first.
const std::string kMember = "VM-membermembermembermembermember01";

struct Call {
  http::verb method;
  std::string path;
  std::string body;
  std::string key = kAdmin;
};

Response send(Router& router, const Call& call) {
  Request req{call.method, "/v1/api" + call.path, 11};
  req.set(http::field::authorization, "Bearer " + call.key);
  if (!call.body.empty()) req.set(http::field::content_type, "application/json");
  req.body() = call.body;
  req.prepare_payload();
  return call_blocking(router, std::move(req));
}

// The call is refused for now: 503 with the text that says to repeat it soon, and one line
// says it, a warning (the request may be repeated) naming the request and its cause.
void expect_refused_for_now(Router& router, const Call& call) {
  test_support::LogCapture logs;
  const Response r = send(router, call);
  EXPECT_EQ(static_cast<unsigned>(r.status()), 503u) << call.path << ": " << r.body();
  const auto reply = nlohmann::json::parse(r.body(), nullptr, false);
  const std::string text = reply.value("message", "");
  EXPECT_NE(text.find("repeat the request in a few seconds"), std::string::npos) << call.path << ": " << r.body();
  std::vector<test_support::LogEvent> said;
  std::string lines;
  for (auto& e : logs.events()) {
    if (e.level != "warning" && e.level != "error" && e.level != "critical") continue;
    lines += e.level + " " + e.message + "\n";
    said.push_back(std::move(e));
  }
  ASSERT_EQ(said.size(), 1u) << call.path << ":\n" << lines;
  EXPECT_EQ(said[0].level, "warning") << lines;
  const std::string route = "/v1/api" + call.path.substr(0, call.path.find('?'));
  EXPECT_NE(said[0].message.find("Path: " + route + ","), std::string::npos) << lines;
  EXPECT_NE(said[0].message.find(text), std::string::npos) << lines;
}

TEST(DatabaseAway, EveryRouteAnswers503WithTheTextThatSaysToRepeatTheRequest) {
  test_support::fill_config_environment();
  test_support::PgCluster cluster;
  auto db = *seaorm_db::DatabaseConnection::open(cluster.create_database("away"));
  auto migrated = migration::Migrator::up(db);
  ASSERT_TRUE(migrated.has_value()) << migrated.error().display();
  // The administrator and the default team the schema starts with.
  const std::string admin = cluster.query_one("SELECT id FROM users WHERE name = 'Admin'", "away");
  const std::string team = cluster.query_one("SELECT id FROM teams WHERE created_by_user_id = " + admin, "away");
  auto lookup = std::make_shared<server_test::StubLookup>();
  lookup->keys[kAdmin] = {std::stoll(admin), true};
  lookup->keys[kMember] = {std::stoll(admin), false};
  const std::string session = cluster.query_one(
      "INSERT INTO chat_sessions (team_id, title, created_by_user_id) VALUES (" + team + ", 's', " + admin +
          ") RETURNING id",
      "away");
  server_test::TestConfig config;
  Router router = build_app(AppState{ChatManager(), db, lookup}, config.source()).first;

  const std::vector<Call> calls = {
      {http::verb::get, "/user/info/" + admin, ""},
      {http::verb::get, "/user/list", ""},
      {http::verb::put, "/user/update/" + admin, R"({"name":"Admin"})"},
      {http::verb::get, "/team/info/" + team, ""},
      {http::verb::get, "/team/list", ""},
      {http::verb::get, "/api_key/list", ""},
      {http::verb::get, "/knowledge_base/list?team_id=" + team, ""},
      {http::verb::post, "/knowledge_documents/list", "{}"},
      {http::verb::get, "/chat/sessions/info/" + session, "", kMember},
  };
  for (const Call& call : calls) ASSERT_EQ(static_cast<unsigned>(send(router, call).status()), 200u) << call.path;

  cluster.stop_server();
  for (const Call& call : calls) expect_refused_for_now(router, call);

  cluster.start_server();
  for (const Call& call : calls) EXPECT_EQ(static_cast<unsigned>(send(router, call).status()), 200u) << call.path;
}

// A pool with no connection free within its wait is away for now as well.
TEST(DatabaseAway, ARequestThatFindsNoFreeConnectionAnswers503WithTheTextThatSaysToRepeatIt) {
  test_support::fill_config_environment();
  seaorm_db::PoolOptions one;
  one.max_connections = 1;
  one.acquire_timeout = std::chrono::milliseconds(200);
  auto db = *seaorm_db::DatabaseConnection::open(test_support::PgCluster::shared().create_database(), one);
  auto lookup = std::make_shared<server_test::StubLookup>();
  lookup->keys[kAdmin] = {1, true};
  server_test::TestConfig config;
  Router router = build_app(AppState{ChatManager(), db, lookup}, config.source()).first;
  auto held = db.acquire();
  ASSERT_TRUE(held.has_value());
  expect_refused_for_now(router, {http::verb::get, "/user/list", ""});
}

}  // namespace
