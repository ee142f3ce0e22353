// The data maintenance commands against a real PostgreSQL database and the real vector
// server started as the program starts it (with the configured key, which it requires).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "conf/config.hpp"
#include "migration/migrator.hpp"
#include "seaorm_db/connection.hpp"
#include "standins/shell_fixture.hpp"
#include "test_support/pg_cluster.hpp"
#include "test_support/silent_port.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/wait.hpp"
#include "velmora_lib/command/commands.hpp"
#include "velmora_lib/qdrant.hpp"
#include "velmora_lib/utils/constants.hpp"

using namespace command_test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The server is started with this key in the configuration and the commands present whatever the
// configuration holds at the time, so changing the setting after the start makes them present a
// wrong one.
constexpr const char* kKey = "vector-test-key";

class DataCommands : public ::testing::Test {
 protected:
  // Runs once for all the tests here, which therefore share one database. The process id in its
  // name keeps test processes running at the same time apart.
  static void SetUpTestSuite() {
    database_ = new std::string("cmd_data_" + std::to_string(::getpid()));
    const std::string url = test_support::PgCluster::shared().create_database(*database_);
    migration::install();
    (void)seaorm_db::connection::get_db_with_url(url);
  }

  void SetUp() override {
    velmora_lib::command::register_commands(shell_.app().commands());
    // Set before each test, since some tests put other keys into the shared configuration.
    conf::update_config([](conf::Config& c) { c.qdrant_api_key = kKey; });
  }
  // Also runs after tests that never started the server or have already stopped it, so stopping
  // must work with nothing running.
  void TearDown() override { shell_.run(velmora_lib::qdrant::QdrantConfig::stop(shell_.app())); }

  bool start_vector_server() {
    // A successful start does not yet mean the server answers, so its health is polled every 100
    // ms for up to 30 seconds. Failures are added and reported as false because ASSERT macros
    // cannot be used in a function returning bool; callers wrap the call in one.
    if (auto started = velmora_lib::qdrant::QdrantConfig::start(shell_.app()); !started) {
      ADD_FAILURE() << started.error().display();
      return false;
    }
    const bool up = test_support::wait_until(
        [&] {
          auto alive = shell_.invoke("is_qdrant_alive");
          // Both parts are needed: the command also succeeds when the server is down, and then its
          // value is false.
          return alive && *alive == json(true);
        },
        std::chrono::seconds(30), std::chrono::milliseconds(100));
    if (up) return true;
    ADD_FAILURE() << "the vector server did not come up";
    return false;
  }

  // Asks the database directly, not through the commands under test; the count comes back as text.
  std::string users_named(const std::string& name) {
    return test_support::PgCluster::shared().query_one("SELECT count(*) FROM users WHERE name = '" + name + "'",
                                                       *database_);
  }
  void add_user(const std::string& name) {
    // The RETURNING clause makes the insert yield a row for query_one to read.
    test_support::PgCluster::shared().query_one("INSERT INTO users (name) VALUES ('" + name + "') RETURNING id",
                                                *database_);
  }

  static std::string* database_;
  Shell shell_{"data", fs::path(VELMORA_BUILD_DIR_PATH) / "app"};
};
std::string* DataCommands::database_ = nullptr;

}  // namespace

TEST_F(DataCommands, RefreshAllDataRemovesTheCollectionThenRebuildsTheSchema) {
  ASSERT_TRUE(start_vector_server());
  add_user("marker");
  ASSERT_EQ(users_named("marker"), "1");
  // Remembered so that the rebuilt schema can be shown to have recorded the same number of
  // migrations as before.
  const std::string migrations =
      test_support::PgCluster::shared().query_one("SELECT count(*) FROM schema_migrations", *database_);

  // No chunk collection yet: the server answers 404, which counts as removed.
  auto qdrant_only = shell_.invoke("refresh_qdrant_data");
  ASSERT_TRUE(qdrant_only) << qdrant_only.error();
  EXPECT_TRUE(qdrant_only->is_null());
  // Clearing the vector data alone must leave the database rows in place.
  EXPECT_EQ(users_named("marker"), "1");

  auto all = shell_.invoke("refresh_all_data");
  ASSERT_TRUE(all) << all.error();
  EXPECT_TRUE(all->is_null());
  EXPECT_EQ(users_named("marker"), "0");
  // The test never adds this user, so its single row has to come from the rebuild.
  EXPECT_EQ(users_named("Admin"), "1");
  EXPECT_EQ(test_support::PgCluster::shared().query_one("SELECT count(*) FROM schema_migrations", *database_),
            migrations);

  add_user("again");
  auto db_only = shell_.invoke("refresh_database");
  ASSERT_TRUE(db_only) << db_only.error();
  EXPECT_EQ(users_named("again"), "0");
}

// A reset takes every stored upload and page picture with the documents it removes (ids
// start again, so nothing of them belongs to anything); a refused reset keeps them, and
// what else the data folder holds stays.
TEST_F(DataCommands, AResetTakesTheStoredFilesAndPagePicturesAlong) {
  ASSERT_TRUE(start_vector_server());
  const test_support::TempDir data("reset-files");
  conf::update_config([&](conf::Config& c) { c.local_file_dir = data.path().string(); });
  const std::vector<fs::path> stored = {
      data.path() / "tmp/1/2/pdf/0123456789abcdef0123456789abcdef/paper.pdf",
      data.path() / "files/1/2/csv/fedcba9876543210fedcba9876543210/table.csv",
      data.path() / "files/1/2/converted_from_lib_office/fedcba9876543210fedcba9876543210/table.xlsx",
      data.path() / "files/images/3-AbCdEfGh.png", data.path() / "files/images/AbCdEfGh.png"};
  const fs::path other = data.path() / "settings.json";
  for (const char* command : {"refresh_all_data", "refresh_database"}) {
    SCOPED_TRACE(command);
    // Written anew in each round, because the reset of the round before removed them.
    for (const auto& path : stored) {
      fs::create_directories(path.parent_path());
      std::ofstream(path) << "stored";
    }
    std::ofstream(other) << "{}";
    // The server still runs with the right key, so the full refresh is refused. Only that command
    // is tried with the wrong key; the other one is run just with the right one.
    conf::update_config([](conf::Config& c) { c.qdrant_api_key = "wrong-key"; });
    if (std::string_view(command) == "refresh_all_data") {
      ASSERT_FALSE(shell_.invoke(command));
      for (const auto& path : stored) EXPECT_TRUE(fs::exists(path)) << path;
    }
    conf::update_config([](conf::Config& c) { c.qdrant_api_key = kKey; });
    auto reset = shell_.invoke(command);
    ASSERT_TRUE(reset) << reset.error();
    for (const auto& path : stored) EXPECT_FALSE(fs::exists(path)) << path;
    // The two folders have to exist after the reset, empty: is_empty throws for a path that is
    // missing.
    EXPECT_TRUE(fs::is_empty(data.path() / "tmp"));
    EXPECT_TRUE(fs::is_empty(data.path() / "files"));
    EXPECT_TRUE(fs::exists(other));
  }
}

TEST_F(DataCommands, RefusedOrUnreachableVectorServerLeavesTheDatabaseAlone) {
  ASSERT_TRUE(start_vector_server());
  add_user("kept");

  // A wrong key and an empty one must both end in 401, before anything in the database is touched.
  for (const char* presented : {"wrong-key", ""}) {
    conf::update_config([&](conf::Config& c) { c.qdrant_api_key = presented; });
    auto refused = shell_.invoke("refresh_all_data");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("401"), std::string::npos) << refused.error();
    // The error text must not repeat the key that was presented.
    EXPECT_EQ(refused.error().find("wrong-key"), std::string::npos);
    EXPECT_EQ(users_named("kept"), "1");
  }
  // The health route needs no key.
  EXPECT_EQ(shell_.invoke("is_qdrant_alive").value(), json(true));

  shell_.run(velmora_lib::qdrant::QdrantConfig::stop(shell_.app()));
  // The server may take a moment to go down. The result of the wait is ignored, since the next
  // line checks the same thing.
  test_support::wait_until([&] { return shell_.invoke("is_qdrant_alive").value() != json(true); },
                           std::chrono::seconds(5));
  EXPECT_EQ(shell_.invoke("is_qdrant_alive").value(), json(false));
  // The right key is put back so that the failure below comes from the missing server and not from
  // a refused key.
  conf::update_config([](conf::Config& c) { c.qdrant_api_key = kKey; });
  auto unreachable = shell_.invoke("refresh_all_data");
  ASSERT_FALSE(unreachable);
  EXPECT_FALSE(unreachable.error().empty());
  EXPECT_EQ(users_named("kept"), "1");
}

// A vector server that takes the connection and never answers (hung, or half way through
// a restart): the refresh's check gives up within seconds, says which server and that the
// command can be repeated, and the database is left alone.
TEST_F(DataCommands, AVectorServerThatNeverAnswersIsNamedAndTheDatabaseLeftAlone) {
  add_user("waited");
  // Occupies the vector server's own port, which is why this test does not start the real one.
  const test_support::SilentPort hung(velmora_lib::utils::constants::QDRANT_HTTP_PORT());
  auto silent = shell_.invoke("refresh_all_data");
  ASSERT_FALSE(silent);
  // Only the beginning is compared, so further detail may follow it.
  EXPECT_TRUE(silent.error().starts_with(
      "The vector server is not answering (it is restarting or stopped); the command can be repeated in a few seconds"))
      << silent.error();
  EXPECT_EQ(users_named("waited"), "1");
}
