// A server the program starts on a port a probe found free, when another program binds
// that port before the server does: it starts on the next free port, and the settings
// that name it follow it there.
#include <libpq-fe.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "conf/config.hpp"
#include "program_stores.hpp"
#include "road/road_world.hpp"
#include "test_support/config_env.hpp"
#include "test_support/silent_port.hpp"
#include "test_support/temp_dir.hpp"
#include "velmora_lib/embedded_pg.hpp"
#include "velmora_lib/utils/moved_port.hpp"
#include "velmora_lib/shell/runtime.hpp"
#include "velmora_utils/port.hpp"

using namespace velmora_lib;

namespace {

using namespace road;

bool answers(const std::string& url) {
  PGconn* conn = PQconnectdb(url.c_str());
  const bool ok = PQstatus(conn) == CONNECTION_OK;
  PQfinish(conn);
  return ok;
}

// A copy of the program's folder whose vector server lets the test take its ports first.
fs::path program_whose_vector_ports_are_taken(const Home& home) {
  return program_copy(
      home, {{"qdrant", fs::path(VELMORA_APP_SOURCE_DIR) / "tests" / "standins" / "qdrant-ports-taken-first"}},
      "vector-server");
}

}  // namespace

TEST(PortTakenAfterTheProbe, TheVectorServerStartsOnTheNextFreePortsAndADocumentIsIndexedAndFound) {
  Home home;
  test_support::ModelFake models;
  rerank_by_query_words(models);
  const fs::path ask = home.root / "ports-to-take";
  const fs::path done = home.root / "ports-taken";
  // Another program binds the two ports the program probed, right before its vector
  // server binds them. Beside other running programs one of those may have bound a port
  // first: the test holds it once that one lets it go, so that it stays taken.
  std::vector<std::uint16_t> taken;
  std::vector<std::unique_ptr<test_support::SilentPort>> held;
  std::thread taker([&] {
    if (!test_support::wait_until([&] { return fs::exists(ask); }, std::chrono::seconds(120))) return;
    std::ifstream ports(ask);
    for (unsigned port = 0; ports >> port;) {
      const auto take = [&] {
        try {
          held.push_back(std::make_unique<test_support::SilentPort>(static_cast<std::uint16_t>(port)));
          return true;
        } catch (const std::exception&) {
          return false;
        }
      };
      if (!test_support::wait_until(take, 10s, 20ms) &&
          velmora_utils::port::find_available_port(static_cast<std::uint16_t>(port)) == port)
        ADD_FAILURE() << "port " << port << " could not be taken";
      taken.push_back(static_cast<std::uint16_t>(port));
    }
    std::ofstream(done) << "taken\n";
  });
  auto settings = model_server_settings(models);
  settings.insert(settings.end(), {{"PORT_TAKER_ASK", ask.string()}, {"PORT_TAKER_DONE", done.string()}});
  ProgramRun run(home, settings, program_whose_vector_ports_are_taken(home));
  taker.join();
  ASSERT_EQ(taken.size(), 2u) << run.output();
  ASSERT_TRUE(run.wait_for("Velmora is ready", 120s)) << run.output();
  ASSERT_TRUE(run.wait_for("Database monitor thread started", 60s)) << run.output();

  // The server listens on other ports, and its clients reach it there: the HTTP commands,
  // and the gRPC client that indexes and finds a pasted text.
  const std::string grpc = vector_grpc_address(home);
  EXPECT_NE(grpc, "127.0.0.1:" + std::to_string(taken[0]));
  EXPECT_NE(vector_http_port(home), taken[1]);
  const PageBridge bridge(run.page_url());
  EXPECT_EQ(bridge.invoke_until_ok("is_qdrant_alive")["value"], true);
  const Person me(bridge, "Admin");
  const auto [team, kb] = team_and_base(me, "glaciology", "Papers");
  const std::string sentence = "The moraine samples were frozen within an hour of coring.";
  const std::string text = paste(me, team, kb, "Field notes", "Field notes from the terminal moraine. " + sentence);
  expect_found_first(me, "moraine samples frozen coring", text, sentence);
  EXPECT_GT(vector_points(home, "document_id", std::stoll(text)).value_or(0), 0u);
  EXPECT_NE(run.output().find("was taken by another program"), std::string::npos) << run.output();
  EXPECT_EQ(run.output().find("qdrant abnormal termination"), std::string::npos) << run.output();
}

TEST(PortTakenAfterTheProbe, TheDatabaseServerStartsOnTheNextFreePortAndItsUrlsFollow) {
  test_support::fill_config_environment();
  test_support::TempDir home("port-race");
  const std::string password = "port-race-secret";
  const std::uint16_t probed = velmora_utils::port::find_available_port(41000).value();
  const auto server_url = [&](std::uint16_t port) {
    return "postgresql://postgres:" + password + "@127.0.0.1:" + std::to_string(port);
  };
  ::setenv("DATABASE_URL", (server_url(probed) + "/velmora").c_str(), 1);
  ::setenv("APALIS_URL", (server_url(probed) + "/apalis").c_str(), 1);
  ::unsetenv(embedded_pg::kPasswordSetting);
  ASSERT_EQ(conf::config()->database_url, server_url(probed) + "/velmora");

  const test_support::SilentPort taken(probed);  // another program bound it after the probe
  auto pg = shell::Runtime::get().block_on(
      embedded_pg::EmbeddedPg::init(home / "postgres_data", home / "postgres", home / "run", password));
  ASSERT_TRUE(pg) << pg.error().display();
  const std::uint16_t port = pg->settings().port;
  EXPECT_GT(port, probed);
  EXPECT_EQ(std::string(std::getenv("DATABASE_URL")), server_url(port) + "/velmora");
  EXPECT_EQ(std::string(std::getenv("APALIS_URL")), server_url(port) + "/apalis");
  EXPECT_EQ(conf::config()->database_url, server_url(port) + "/velmora");
  EXPECT_EQ(conf::config()->apalis_url, server_url(port) + "/apalis");
  EXPECT_TRUE(answers(server_url(port) + "/apalis"));
  EXPECT_TRUE(pg->stop());
}

// Another program binds the database port that the program probed and wrote into its
// env file, before the program's server binds it: the server moves, the env file keeps
// what it wrote, and a look from outside finds the database where its server listens.
TEST(PortTakenAfterTheProbe, TheProgramsDatabaseIsFoundWhereItsServerListensNotWhereTheEnvFileSays) {
  Home home;
  std::unique_ptr<test_support::SilentPort> taken;
  std::thread taker([&] {
    std::string named;
    if (!test_support::wait_until([&] { return !(named = env_database(home).port).empty(); }, 120s, 5ms)) return;
    try {
      taken = std::make_unique<test_support::SilentPort>(static_cast<std::uint16_t>(std::stoi(named)));
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  });
  ProgramRun run(home);
  taker.join();
  ASSERT_TRUE(taken) << run.output();
  ASSERT_TRUE(run.wait_for("Velmora is ready", 120s)) << run.output();
  const std::string named = std::to_string(taken->port());
  EXPECT_NE(run.output().find("PostgreSQL: port " + named + " was taken by another program"), std::string::npos)
      << run.output();
  EXPECT_EQ(env_database(home).port, named);  // as the program wrote it
  EXPECT_NE(database_access(home).port, named);
  EXPECT_EQ(sql_value(home, "velmora", "SELECT 1"), std::optional<std::string>("1"));
}

TEST(PortTakenAfterTheProbe, OnlyTheUrlsOfTheMovedPortFollow) {
  struct Case {
    std::string url, moved;
  };
  const Case cases[] = {
      {"postgres://postgres:pw@127.0.0.1:40000/velmora", "postgres://postgres:pw@127.0.0.1:40007/velmora"},
      {"postgresql://localhost:40000", "postgresql://localhost:40007"},
      {"postgres://u:p%3A40000@[::1]:40000/apalis?sslmode=disable", "postgres://u:p%3A40000@[::1]:40007/apalis?sslmode=disable"},
      {"postgres://postgres:40000@127.0.0.1:5432/velmora", "postgres://postgres:40000@127.0.0.1:5432/velmora"},
      {"postgres://127.0.0.1/velmora", "postgres://127.0.0.1/velmora"},
      {"postgres://127.0.0.1:400001/velmora", "postgres://127.0.0.1:400001/velmora"},
      {"not a url", "not a url"},
  };
  for (const auto& c : cases) EXPECT_EQ(velmora_lib::utils::with_moved_port(c.url, 40000, 40007), c.moved) << c.url;
}
