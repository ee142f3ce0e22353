// The real program as another local account and a crashing child would meet it: its
// database and vector server refuse strangers, its secrets and logs are its owner's
// alone, its children inherit none of its sockets, a flood of idle connections leaves
// the page answering, and a killed vector server is reported, restarted and serves its
// points again.
#include <dirent.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>
#include <boost/asio/connect.hpp>
#include <nlohmann/json.hpp>

#include "collections_service.grpc.pb.h"
#include "points_service.grpc.pb.h"
#include "program_stores.hpp"

using namespace program_test;
using nlohmann::json;
namespace http = boost::beast::http;

namespace {

constexpr const char* kFormerPassword = "VELMORA_PGSU";

bool can_log_in(const std::string& port, const std::string& password) {
  const char* keys[] = {"host", "port", "user", "password", "dbname", "connect_timeout", nullptr};
  const char* values[] = {"127.0.0.1", port.c_str(), "postgres", password.c_str(), "postgres", "10", nullptr};
  PGconn* conn = PQconnectdbParams(keys, values, 0);
  const bool ok = PQstatus(conn) == CONNECTION_OK;
  PQfinish(conn);
  return ok;
}

// Runs `check` as the "nobody" account; true when it returned true there.
bool as_nobody(const std::function<bool()>& check) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::_exit(check() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 01000;
}

// Socket inodes listening on a loopback TCP port (from /proc/net/tcp).
std::set<std::string> listening_inodes(unsigned port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);
  std::set<std::string> inodes;
  char hex[8];
  std::snprintf(hex, sizeof hex, ":%04X", port);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string sl, local, remote, state, queues, timer, retr, uid, timeout, inode;
    fields >> sl >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
    if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == hex) inodes.insert(inode);
  }
  return inodes;
}

// The socket inodes a process holds open.
std::set<std::string> socket_inodes_of(pid_t pid) {
  std::set<std::string> out;
  const fs::path dir = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string target = fs::read_symlink(entry.path(), ec).string();
    if (target.rfind("socket:[", 0) == 0) out.insert(target.substr(8, target.size() - 9));
  }
  return out;
}

unsigned page_port(const std::string& url) {
  const std::string rest = url.substr(std::string("http://127.0.0.1:").size());
  return static_cast<unsigned>(std::stoi(rest.substr(0, rest.find('/'))));
}

}  // namespace

TEST(ProgramResilience, StrangersGetNeitherItsServersNorItsSecretsNorItsSockets) {
  Home home;
  {
    // A cluster made when the superuser password was fixed and known to everyone.
    ProgramRun old(home, {{"EMBEDDED_PG_PASSWORD", kFormerPassword}});
    ASSERT_TRUE(old.wait_for("Velmora is ready", 90s)) << old.output();
    old.signal(SIGTERM);
    ASSERT_EQ(old.wait_exit(), std::optional<int>(0)) << old.output();
  }
  ProgramRun run(home);
  ASSERT_TRUE(run.wait_for("Velmora is ready", 90s)) << run.output();
  const auto db = database_access(home);
  ASSERT_FALSE(db.port.empty()) << read_file(home.data() / "env");

  // The database: the former password no longer opens it, this installation's does.
  EXPECT_NE(db.password, kFormerPassword);
  EXPECT_FALSE(can_log_in(db.port, kFormerPassword));
  EXPECT_TRUE(can_log_in(db.port, db.password));
  EXPECT_FALSE(as_nobody([&] { return can_log_in(db.port, kFormerPassword); }));

  // The vector server: nothing without the key, also for the program's own child. The
  // program is ready before its vector server listens.
  const PageBridge page(run.page_url());
  ASSERT_EQ(page.invoke_until_ok("is_qdrant_alive")["value"], true);
  const std::string vector_base = "http://127.0.0.1:" + std::to_string(vector_http_port(home));
  const std::string key = read_file(home.data() / "vector_server_key");
  EXPECT_EQ(http_request(vector_base + "/collections").status, 401u);
  EXPECT_EQ(http_request(vector_base + "/collections", http::verb::get, {{"api-key", "guess"}}).status, 401u);
  EXPECT_EQ(http_request(vector_base + "/collections", http::verb::get, {{"api-key", key}}).status, 200u);

  // Secrets and logs are the owner's alone.
  for (const fs::path& secret : {home.data() / "env", home.data() / "postgres_superuser_password",
                                 home.data() / "vector_server_key", home.data() / "qdrant" / "config.yaml"}) {
    EXPECT_EQ(mode_of(secret), 0600u) << secret;
    EXPECT_FALSE(as_nobody([&] { return std::ifstream(secret).good(); })) << secret;
  }
  EXPECT_EQ(mode_of(home.logs()), 0700u);
  for (const auto& entry : fs::directory_iterator(home.logs())) EXPECT_EQ(mode_of(entry.path()), 0600u) << entry.path();

  // Request logging masks every credential of a request.
  const struct {
    std::string path;
    json headers;
    json body;
    std::string secret;
  } requests[] = {
      {"/api/health?token=tok-in-query", json::object(), nullptr, "tok-in-query"},
      {"/api/health?password=pw-in-query&x=1", json::object(), nullptr, "pw-in-query"},
      {"/api/health", {{"Cookie", "session=cookie-secret"}}, nullptr, "cookie-secret"},
      {"/api/health", {{"X-Api-Key", "header-api-key"}}, nullptr, "header-api-key"},
      {"/api/health", {{"Proxy-Authorization", "Basic proxy-secret"}}, nullptr, "proxy-secret"},
      {"/api/health", {{"Authorization", "Bearer bearer-secret"}}, nullptr, "bearer-secret"},
      {"/api/health", json::object(), R"({"name":"a","password":"body-password"})", "body-password"},
      {"/api/health", json::object(), R"({"auth":{"api_key":"body-api-key","secret":"s"}})", "body-api-key"},
      {"/api/health", json::object(), R"({"token":"body-token"})", "body-token"},
  };
  for (const auto& r : requests) {
    const json answer =
        page.invoke("velmora_stream",
                    {{"request", {{"path", r.path}, {"method", "POST"}, {"body", r.body}, {"headers", r.headers}}},
                     {"onEvent", "e"}});
    EXPECT_TRUE(answer.is_object()) << answer.dump();
  }
  ASSERT_TRUE(run.wait_for("/api/health?password=***", 10s)) << run.output();
  std::string logged = run.output();
  for (const auto& entry : fs::directory_iterator(home.logs())) logged += read_file(entry.path());
  for (const auto& r : requests) EXPECT_EQ(logged.find(r.secret), std::string::npos) << r.secret;

  // No child holds the page's listening socket.
  const auto page_sockets = listening_inodes(page_port(run.page_url()));
  ASSERT_FALSE(page_sockets.empty());
  for (const char* record : {"qdrant.pid", "postgres.pid"}) {
    const pid_t child = recorded_pid(home.records() / record);
    ASSERT_TRUE(alive(child)) << record;
    for (const auto& inode : socket_inodes_of(child)) EXPECT_EQ(page_sockets.count(inode), 0u) << record;
  }
  run.signal(SIGTERM);
  EXPECT_EQ(run.wait_exit(), std::optional<int>(0)) << run.output();
}

TEST(ProgramResilience, AFloodOfIdleConnectionsLeavesThePageAnswering) {
  rlimit mine{};
  ::getrlimit(RLIMIT_NOFILE, &mine);
  mine.rlim_cur = mine.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &mine);  // the test holds the flood's connections itself
  Home home;
  ProgramRun run(home, {}, built_program(), rlim_t{1024});
  ASSERT_TRUE(run.wait_for("Velmora is ready", 90s)) << run.output();
  const PageBridge page(run.page_url());
  ASSERT_TRUE(page.invoke("health").value("ok", false));

  boost::asio::io_context io;
  const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"),
                                                static_cast<unsigned short>(page_port(run.page_url())));
  std::vector<std::unique_ptr<boost::asio::ip::tcp::socket>> flood;
  for (int i = 0; i < 1100; ++i) {
    auto socket = std::make_unique<boost::asio::ip::tcp::socket>(io);
    boost::system::error_code ec;
    socket->connect(endpoint, ec);
    if (!ec) flood.push_back(std::move(socket));
  }
  ASSERT_GE(flood.size(), 1000u);
  // With all of them still open, the page's own requests get through.
  for (int i = 0; i < 3; ++i) {
    const json health = page.invoke("health");
    EXPECT_EQ(health.dump(), R"({"ok":true,"value":{"body":"ok","status":200}})") << run.output();
  }
  run.signal(SIGTERM);
  EXPECT_EQ(run.wait_exit(), std::optional<int>(0)) << run.output();
}

TEST(ProgramResilience, AKilledVectorServerIsReportedRestartedAndServesItsPointsAgain) {
  Home home;
  ProgramRun run(home);
  ASSERT_TRUE(run.wait_for("Velmora is ready", 90s)) << run.output();
  const PageBridge page(run.page_url());
  const std::string key = read_file(home.data() / "vector_server_key");
  ASSERT_EQ(page.invoke_until_ok("is_qdrant_alive")["value"], true);
  // Points stored through the program's own key, as the program's client stores them.
  auto channel = grpc::CreateChannel(vector_grpc_address(home), grpc::InsecureChannelCredentials());
  {
    qdrant::CreateCollection create;
    create.set_collection_name("kept");
    create.mutable_vectors_config()->mutable_params()->set_size(2);
    create.mutable_vectors_config()->mutable_params()->set_distance(qdrant::Dot);
    qdrant::CollectionOperationResponse created;
    grpc::ClientContext ctx;
    ctx.AddMetadata("api-key", key);
    ASSERT_TRUE(qdrant::Collections::NewStub(channel)->Create(&ctx, create, &created).ok());
    qdrant::UpsertPoints up;
    up.set_collection_name("kept");
    up.set_wait(true);
    for (std::uint64_t id = 1; id <= 3; ++id) {
      auto* p = up.add_points();
      p->mutable_id()->set_num(id);
      for (float x : {1.0f, static_cast<float>(id)})
        p->mutable_vectors()->mutable_vector()->mutable_dense()->add_data(x);
    }
    qdrant::PointsOperationResponse upserted;
    grpc::ClientContext uctx;
    uctx.AddMetadata("api-key", key);
    ASSERT_TRUE(qdrant::Points::NewStub(channel)->Upsert(&uctx, up, &upserted).ok());
  }
  // Asked on the port the server now has (a restart may move it), -1 while it does not
  // answer with the collection.
  const auto points_count = [&] {
    try {
      const std::string base = "http://127.0.0.1:" + std::to_string(vector_http_port(home));
      const auto reply = http_request(base + "/collections/kept", http::verb::get, {{"api-key", key}});
      const json body = json::parse(reply.body, nullptr, false);
      return body.is_object() && body.contains("result") ? body["result"].value("points_count", -1) : -1;
    } catch (const std::exception&) {
      return -1;
    }
  };
  ASSERT_EQ(points_count(), 3);

  const pid_t first = recorded_pid(home.records() / "qdrant.pid");
  ASSERT_TRUE(alive(first));
  ::kill(first, SIGKILL);  // what the out-of-memory killer sends
  ASSERT_TRUE(run.wait_for("qdrant abnormal termination", 30s)) << run.output();
  ASSERT_TRUE(run.wait_for("qdrant restarted", 60s)) << run.output();
  const pid_t second = recorded_pid(home.records() / "qdrant.pid");
  EXPECT_NE(second, first);
  EXPECT_TRUE(alive(second));
  EXPECT_EQ(page.invoke_until_ok("is_qdrant_alive")["value"], true);
  // The restarted server serves its points once it has loaded its storage.
  EXPECT_TRUE(test_support::wait_until([&] { return points_count() == 3; }, 60s, 100ms)) << points_count();
  EXPECT_EQ(page.invoke("health")["value"]["status"], 200);

  run.signal(SIGTERM);
  EXPECT_EQ(run.wait_exit(), std::optional<int>(0)) << run.output();
  EXPECT_EQ(run.output().find("qdrant abnormal termination", run.output().find("Stopping qdrant")), std::string::npos);
}
