// A server the program starts on a port a probe found free, when another program binds
// that port before the server does: it starts on the next free port, and the settings
// that name it follow it there.
#include <libpq-fe.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "conf/config.hpp"
#include "test_support/config_env.hpp"
#include "test_support/silent_port.hpp"
#include "test_support/temp_dir.hpp"
#include "velmora_lib/embedded_pg.hpp"
#include "velmora_lib/embedded_pg/moved_port.hpp"
#include "velmora_lib/shell/runtime.hpp"
#include "velmora_utils/port.hpp"

using namespace velmora_lib;

namespace {

bool answers(const std::string& url) {
  PGconn* conn = PQconnectdb(url.c_str());
  const bool ok = PQstatus(conn) == CONNECTION_OK;
  PQfinish(conn);
  return ok;
}

}  // namespace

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
  for (const auto& c : cases) EXPECT_EQ(embedded_pg::with_moved_port(c.url, 40000, 40007), c.moved) << c.url;
}
