// Authentication against a real, migrated database: key forms, inactive and expired
// keys, the recorded last use, key-less mode and failing queries.
#include <string>

#include <gtest/gtest.h>

#include "migration/migrator.hpp"
#include "seaorm_db/migrator.hpp"
#include "seaorm_db/query/api_key.hpp"
#include "server/db_caller_lookup.hpp"
#include "test_app.hpp"
#include "test_support/pg_cluster.hpp"

namespace {

using namespace server;

// The seeded digests and the lookups the tests build both take this secret; the two have to agree
// for a stored key to be found.
const std::string kSecret = "auth-test-secret";
const std::string kValid = "VM-validvalidvalidvalidvalidvalid01";
const std::string kAdminFlag = "VM-flagflagflagflagflagflagflagfla02";
const std::string kInactive = "VM-inactiveinactiveinactiveinacti03";
const std::string kExpired = "VM-expiredexpiredexpiredexpiredex04";
const std::string kLater = "VM-laterlaterlaterlaterlaterlaterl05";
const std::string kFresh = "VM-freshfreshfreshfreshfreshfresh06";

// The table holds digests while requests carry the plain key, so seeding goes through the same
// function the queries offer.
std::string digest(const std::string& key) { return seaorm_db::query::api_key::key_digest(kSecret, key); }

// The migrated database is shared by the whole suite, while configuration and router are new for
// each test. Whatever a test writes therefore stays for the next one, which is why the key 'fresh'
// is sent by one test only.
class AuthDb : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test programs that run at the same time from asking for the same
    // database name.
    db_name_ = "auth_" + std::to_string(::getpid());
    auto url = test_support::PgCluster::shared().create_database(db_name_);
    db_ = new seaorm_db::DatabaseConnection(*seaorm_db::DatabaseConnection::open(url));
    // The tables have to exist before the rows below go in. The rows add no user called 'Admin',
    // yet the key-less test needs one, so it must be there once the migration is done.
    auto m = migration::Migrator::up(*db_);
    ASSERT_TRUE(m.has_value()) << m.error().display();
    // User ids are fixed because the expected replies quote them. The key 'admin' is an ordinary
    // row; only its owner, user 3, has the administrator flag. Expiry lies a day to either side of
    // the database's own clock, so slow runs cannot tip it over.
    const std::string world =
        "INSERT INTO users (id, name, system_admin) VALUES (2, 'owner', false), (3, 'boss', true);"
        "INSERT INTO teams (id, name, created_by_user_id) VALUES (10, 'research', 2);"
        "INSERT INTO api_keys (user_id, team_id, name, api_key, is_active, expires_at) VALUES "
        "(2, 10, 'valid', '" +
        digest(kValid) +
        "', true, NULL),"
        "(3, 10, 'admin', '" +
        digest(kAdminFlag) +
        "', true, NULL),"
        "(2, 10, 'inactive', '" +
        digest(kInactive) +
        "', false, NULL),"
        "(2, 10, 'expired', '" +
        digest(kExpired) +
        "', true, now() - interval '1 day'),"
        "(2, 10, 'later', '" +
        digest(kLater) +
        "', true, now() + interval '1 day'),"
        "(2, 10, 'fresh', '" +
        digest(kFresh) + "', true, NULL);";
    auto w = db_->execute(world);
    ASSERT_TRUE(w.has_value()) << w.error().display();
  }
  static void TearDownTestSuite() {
    delete db_;
    db_ = nullptr;
  }

  void SetUp() override {
    auto lookup = std::make_shared<DbCallerLookup>(*db_, kSecret);
    // The application gets the configuration's source and not a copied value, so a test can still
    // edit the configuration after this point. The extra routes add the probe that answers with
    // the caller it was given.
    router_ = std::make_unique<Router>(
        build_app(AppState{ChatManager(), *db_, lookup}, config_.source(), server_test::whoami_routes()).first);
  }

  // An empty authorization sends no header at all, so the "missing header" case really lacks the
  // field instead of carrying a blank one.
  Response get(const std::string& target, const std::string& authorization = "") {
    Request req{http::verb::get, target, 11};
    if (!authorization.empty()) req.set(http::field::authorization, authorization);
    return call_blocking(*router_, std::move(req));
  }
  // Reads the row through the cluster and not through the application's connection. A NULL time
  // comes back as 'never', so tests can compare plain text.
  static std::string last_used(const std::string& name) {
    return test_support::PgCluster::shared().query_one(
        "SELECT coalesce(last_used_at::text, 'never') FROM api_keys WHERE name = '" + name + "'", db_name_);
  }

  static inline seaorm_db::DatabaseConnection* db_ = nullptr;
  static inline std::string db_name_;
  // Declared before the router, so it is destroyed after the router that was built from its
  // source.
  server_test::TestConfig config_;
  std::unique_ptr<Router> router_;
};

// Every refused key form and state is held to this exact text, so the reply must not tell a caller
// whether a key is unknown, inactive or expired.
const std::string kUnauthorized =
    R"({"success":false,"data":null,"message":"API key error. Invalid or missing API key","error":{"code":401,"message":"Unauthorized"}})";

TEST_F(AuthDb, KeyFormsAndKeyStates) {
  struct Case {
    const char* name;
    std::string authorization;
    unsigned status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"bare", kValid, 200,
       R"({"success":true,"data":{"user_id":2,"system_admin":false},"message":"caller","error":null})"},
      {"bearer", "Bearer " + kValid, 200,
       R"({"success":true,"data":{"user_id":2,"system_admin":false},"message":"caller","error":null})"},
      {"owner is administrator", kAdminFlag, 200,
       R"({"success":true,"data":{"user_id":3,"system_admin":true},"message":"caller","error":null})"},
      {"expiry in the future", kLater, 200,
       R"({"success":true,"data":{"user_id":2,"system_admin":false},"message":"caller","error":null})"},
      {"lower-case bearer", "bearer " + kValid, 401, kUnauthorized},
      {"bearer and two blanks", "Bearer  " + kValid, 401, kUnauthorized},
      {"inactive", kInactive, 401, kUnauthorized},
      {"expired", kExpired, 401, kUnauthorized},
      {"unknown", "VM-nobodynobodynobodynobodynobody99", 401, kUnauthorized},
      {"missing header", "", 401, kUnauthorized},
  };
  // Capturing starts before the first request so that the lines of all ten cases are searched
  // below.
  server_test::LogCapture logs;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = get("/v1/api/probe/whoami", c.authorization);
    EXPECT_EQ(static_cast<unsigned>(r.status()), c.status);
    EXPECT_EQ(r.body(), c.body);
  }
  // Only an accepted key gets a time. The inactive and expired rows were found by the same
  // requests' keys but were refused, so they must stay untouched.
  EXPECT_NE(last_used("valid"), "never");
  EXPECT_EQ(last_used("inactive"), "never");
  EXPECT_EQ(last_used("expired"), "never");
  // Each key in the table starts with "VM-", the unknown one too, so one search for the prefix
  // covers accepted and refused keys alike.
  for (const auto& line : logs.lines()) {
    EXPECT_EQ(line.find("VM-"), std::string::npos) << "a key reached the log: " << line;
  }
}

TEST_F(AuthDb, UseIsRecordedEvenWhenTheHandlerFails) {
  ASSERT_EQ(last_used("fresh"), "never");
  // A 404 in place of a 401 shows that the key was accepted and only the route was missing. The
  // time is read straight after the reply, so it has to be written by then.
  auto r = get("/no/such/route", kFresh);
  EXPECT_EQ(static_cast<unsigned>(r.status()), 404u);
  EXPECT_NE(last_used("fresh"), "never");
}

TEST_F(AuthDb, KeyLessModeActsAsAdmin) {
  // The router already exists here, so the switch works only if the application reads the setting
  // while it handles a request.
  config_.edit([](conf::Config& c) { c.disable_key = true; });
  const auto admin_id =
      test_support::PgCluster::shared().query_one("SELECT id FROM users WHERE name = 'Admin'", db_name_);
  ASSERT_FALSE(admin_id.empty());
  // With the flag taken from the row, the "system_admin":true expected below can only come from
  // key-less mode itself.
  test_support::PgCluster::shared().query_one("UPDATE users SET system_admin = false WHERE name = 'Admin' RETURNING id",
                                              db_name_);
  auto r = get("/v1/api/probe/whoami");
  EXPECT_EQ(r.body(), R"({"success":true,"data":{"user_id":)" + admin_id +
                          R"(,"system_admin":true},"message":"caller","error":null})");
  // Open routes carry no caller in either mode.
  EXPECT_EQ(get("/api/health").body(), "ok");

  // Without a user of that name the caller cannot be made up. The next request carries a valid key
  // and must still fail, so the key is no way round the missing user.
  test_support::PgCluster::shared().query_one(
      "UPDATE users SET name = 'Admin (renamed)' WHERE name = 'Admin' RETURNING id", db_name_);
  r = get("/v1/api/probe/whoami", kValid);
  // The name is put back before the reply is checked, because the database outlives this test.
  test_support::PgCluster::shared().query_one(
      "UPDATE users SET name = 'Admin' WHERE name = 'Admin (renamed)' RETURNING id", db_name_);
  EXPECT_EQ(static_cast<unsigned>(r.status()), 500u);
  EXPECT_EQ(
      r.body(),
      R"({"success":false,"data":null,"message":"Database error. Admin user not found","error":{"code":500,"message":"Internal Server Error"}})");
}

TEST_F(AuthDb, FailingKeyCheckAnswers500AndIsLoggedOnceByTheQuery) {
  const auto name = "auth_broken_" + std::to_string(::getpid());
  auto url = test_support::PgCluster::shared().create_database(name);
  auto broken = *seaorm_db::DatabaseConnection::open(url);  // no schema: the key check fails
  auto lookup = std::make_shared<DbCallerLookup>(broken, kSecret);
  Router router = build_app(AppState{ChatManager(), broken, lookup}, config_.source()).first;

  server_test::LogCapture logs;
  Request req{http::verb::get, "/hi", 11};
  req.set(http::field::authorization, kValid);
  auto r = call_blocking(router, std::move(req));
  // A check that could not be carried out is a server error; a 401 would wrongly tell the caller
  // that the key is bad.
  EXPECT_EQ(static_cast<unsigned>(r.status()), 500u);
  auto env = nlohmann::json::parse(r.body());
  // Only the beginning is compared, as the rest is the database's own wording.
  EXPECT_TRUE(env["message"].get<std::string>().starts_with("Database error: query db error: ")) << r.body();
  EXPECT_EQ(env["error"], nlohmann::json::parse(R"({"code":500,"message":"Internal Server Error"})"));
  // The failure is logged once, where the query fails; the general line for non-200 replies must
  // not repeat it.
  EXPECT_EQ(logs.lines_containing("error: ").size(), 1u);
  EXPECT_TRUE(logs.lines_containing("Non-200 Response").empty());
  for (const auto& line : logs.lines()) EXPECT_EQ(line.find(kValid), std::string::npos) << line;
}

// While its database server is stopped (or restarting), a request is refused for now:
// 503 with the text that says to repeat it in a few seconds, in one warning that names it.
TEST_F(AuthDb, ARequestWhileTheDatabaseIsAwayAnswers503InOneWarning) {
  // A private cluster, since stopping the shared one would break the other tests. Declared first,
  // it also outlives the connection and the router.
  test_support::PgCluster own;
  auto away = *seaorm_db::DatabaseConnection::open(own.create_database("away"));
  auto lookup = std::make_shared<DbCallerLookup>(away, kSecret);
  Router router = build_app(AppState{ChatManager(), away, lookup}, config_.source()).first;
  // The connection was opened while the server still ran, so the request meets a server that went
  // away later and not one that was never reached.
  own.stop_server();

  server_test::LogCapture logs;
  Request req{http::verb::get, "/hi", 11};
  req.set(http::field::authorization, kValid);
  auto r = call_blocking(router, std::move(req));
  EXPECT_EQ(r.body(),
            R"({"success":false,"data":null,"message":"Database error: query db error: Connection Error: The database )"
            R"(server is not answering (it is restarting or stopped); repeat the request in a few seconds",)"
            R"("error":{"code":503,"message":"Service Unavailable"}})");
  // Lines below warning level are left out, so only those that call for attention are counted.
  std::vector<std::string> said;
  for (const auto& line : logs.lines())
    if (line.starts_with("warning") || line.starts_with("error") || line.starts_with("critical")) said.push_back(line);
  // Has to stop the test on failure, because the lines below read the first element.
  ASSERT_EQ(said.size(), 1u) << ::testing::PrintToString(said);
  EXPECT_TRUE(said[0].starts_with("warning ")) << said[0];
  // It names the request and the cause.
  EXPECT_NE(said[0].find("Method: GET, Path: /hi,"), std::string::npos) << said[0];
  EXPECT_NE(said[0].find("repeat the request in a few seconds"), std::string::npos) << said[0];
}

}  // namespace
