#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "migration/migrator.hpp"
#include "seaorm_db/connection.hpp"
#include "test_support/full_log_disk.hpp"
#include "test_support/pg_cluster.hpp"
#include "test_support/silent_port.hpp"
#include "test_support/small_disk.hpp"
#include "test_support/temp_dir.hpp"

using namespace seaorm_db;
using Clock = std::chrono::steady_clock;

TEST(Connection, ConcurrentFirstUsersShareOnePoolAndOneMigrationRun) {
  auto url = test_support::PgCluster::shared().create_database();
  LogCapture log;
  connection::DbCell cell(&migration::Migrator::up);
  std::vector<std::thread> threads;
  std::vector<const void*> ids(16);
  std::vector<std::string> history(16);
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&, i] {
      auto db = cell.get([&] { return url; });
      ASSERT_TRUE(db.has_value());
      ids[i] = db->identity();
      // Nobody gets the handle before the migration run has committed.
      auto r = db->query("SELECT count(*) FROM schema_migrations");
      ASSERT_TRUE(r.has_value());
      history[i] = r->cell(0, 0);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<const void*>(ids.begin(), ids.end()).size(), 1u);
  const auto applied = std::to_string(migration::Migrator::migrations().size());
  for (const auto& h : history) EXPECT_EQ(h, applied);
  EXPECT_EQ(log.count("info|seaorm_db::connection: get database connection"), 1);
  EXPECT_EQ(log.count("info|seaorm_db::connection: run database migration"), 1);

  // Later calls return the same handle and log nothing.
  LogCapture quiet;
  auto again = cell.get([] { return std::string("postgres://elsewhere/none"); });
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->identity(), ids[0]);
  EXPECT_TRUE(quiet.lines().empty());
}

TEST(Connection, SessionsRunInUtc) {
  auto db = DatabaseConnection::open(test_support::PgCluster::shared().create_database());
  ASSERT_TRUE(db.has_value());
  auto r = db->query(
      "SELECT current_setting('TimeZone') || '|' || current_setting('DateStyle') || '|' || "
      "current_setting('client_encoding') || '|' || now()::text");
  ASSERT_TRUE(r.has_value());
  std::string v = r->cell(0, 0);
  EXPECT_EQ(v.substr(0, v.rfind('|')), "UTC|ISO, MDY|UTF8");
  EXPECT_EQ(v.substr(v.size() - 3), "+00");
}

TEST(Connection, ATextHoldingANulIsRefusedWholeNotStoredCut) {
  auto db = DatabaseConnection::open(test_support::PgCluster::shared().create_database());
  ASSERT_TRUE(db.has_value());
  ASSERT_TRUE(db->query("CREATE TABLE notes (body text)"));
  pg::Params p;
  p.bind(std::string("kept\0lost", 9));
  auto stored = db->query("INSERT INTO notes (body) VALUES ($1)", p);
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored.error().message, "query parameter $1 must not contain a NUL character");
  EXPECT_EQ(std::string(db->query("SELECT count(*) FROM notes")->cell(0, 0)), "0");
}

const std::string kNotAnswering =
    "Connection Error: The database server is not answering (it is restarting or stopped); repeat the request in a "
    "few seconds";
// No pooled connection in time is away for now as well.
const std::string kPoolTimedOut =
    "Connection pool timed out (no connection could be had within the pool's wait); repeat the request in a few "
    "seconds";

TEST(Connection, UrlsThatCannotWorkFailWithoutNetworkAccess) {
  for (const char* url : {"mysql://root:pw@127.0.0.1/db", "not a url", "postgres://[::1"}) {
    auto start = Clock::now();
    auto db = DatabaseConnection::open(url);
    EXPECT_FALSE(db.has_value()) << url;
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(200)) << url;
  }
}

TEST(Connection, SilentServerFailsWithinTheAcquireTimeout) {
  const test_support::SilentPort silent;
  const std::string port = std::to_string(silent.port());
  std::string url = "postgres://user:secret@127.0.0.1:" + port + "/db";

  LogCapture log;
  auto start = Clock::now();
  auto db = connection::connect_inner(url);
  auto took = Clock::now() - start;
  ASSERT_FALSE(db.has_value());
  EXPECT_GE(took, std::chrono::milliseconds(1500));
  EXPECT_LT(took, std::chrono::milliseconds(4000));
  EXPECT_EQ(log.count("info|seaorm_db::connection: connection database url postgres://user:***@127.0.0.1:" + port +
                      "/db"),
            1);
  EXPECT_EQ(log.count("error|seaorm_db::connection: init database connection error, " + kPoolTimedOut), 1);
}

TEST(Connection, RefusedConnectionSaysTheServerIsNotAnsweringAndKeepsTheDriverTextForTheLog) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);  // nothing listens on this port now
  auto db = DatabaseConnection::open("postgresql://u@127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/db");
  ASSERT_FALSE(db.has_value());
  EXPECT_EQ(db.error().kind, DbErrKind::Conn);
  EXPECT_EQ(db.error().display(), kNotAnswering);
  EXPECT_NE(db.error().debug().find("Connection refused"), std::string::npos) << db.error().debug();
}

// A server going away under a statement (a restart ends every backend) reads the same;
// a refusal of this client (a wrong password) keeps the server's words.
TEST(Connection, ASessionEndedByTheServerSaysItIsNotAnsweringAndARefusedLoginSaysWhy) {
  auto db = DatabaseConnection::open(test_support::PgCluster::shared().create_database());
  ASSERT_TRUE(db.has_value());
  auto ended = db->query("SELECT pg_terminate_backend(pg_backend_pid())");
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error().kind, DbErrKind::Conn) << ended.error().debug();
  EXPECT_EQ(ended.error().display(), kNotAnswering) << ended.error().debug();
  EXPECT_TRUE(ended.error().may_pass());

  const auto& cluster = test_support::PgCluster::shared();
  auto refused = DatabaseConnection::open("postgres://" + cluster.user() + ":not-the-password@127.0.0.1:" +
                                          std::to_string(cluster.port()) + "/postgres");
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().display().find("password authentication failed"), std::string::npos)
      << refused.error().display();
}

TEST(Connection, ErrorsNeverQuoteThePassword) {
  auto db = DatabaseConnection::open("postgres://u:s3cr%zzet@127.0.0.1/db");
  ASSERT_FALSE(db.has_value());
  EXPECT_EQ(db.error().display().find("s3cr"), std::string::npos) << db.error().display();
}

TEST(Connection, PasswordMasking) {
  EXPECT_EQ(mask_url("postgres://u:pw@h:5432/d?x=1"), "postgres://u:***@h:5432/d?x=1");
  EXPECT_EQ(mask_url("postgres://u@h/d"), "postgres://u@h/d");
  EXPECT_EQ(mask_url("postgresql://h/d"), "postgresql://h/d");
}

TEST(Connection, BusyPoolTimesOutForTheWaiterOnly) {
  PoolOptions small;
  small.max_connections = 2;
  auto db = DatabaseConnection::open(test_support::PgCluster::shared().create_database(), small);
  ASSERT_TRUE(db.has_value());
  auto a = db->acquire();
  auto b = db->acquire();
  ASSERT_TRUE(a && b);
  auto c = db->acquire();
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().display(), kPoolTimedOut);
  { auto released = std::move(*a); }
  EXPECT_TRUE(db->query("SELECT 1").has_value());
}

// The driver's buffers grow to the largest statement and result a session carried and
// never shrink: a session that carried a large document is closed when it is released,
// in or outside a transaction; one that carried ordinary rows goes back to the pool.
TEST(Connection, SessionsThatCarriedVeryLargeMessagesAreClosedWhenReleased) {
  auto db = DatabaseConnection::open(test_support::PgCluster::shared().create_database());
  ASSERT_TRUE(db.has_value());
  ASSERT_TRUE(db->execute("CREATE TABLE pages (content text)"));
  const std::string large(12u << 20, 'x');
  ASSERT_TRUE(db->query("INSERT INTO pages VALUES ($1), ('small')", pg::Params().bind(large)));
  EXPECT_EQ(db->open_sessions(), 0u) << "a large statement";
  ASSERT_TRUE(db->query("SELECT content FROM pages WHERE content = 'small'"));
  EXPECT_EQ(db->open_sessions(), 1u) << "a small result";
  ASSERT_TRUE(db->read("SELECT content FROM pages ORDER BY length(content) DESC LIMIT 1"));
  EXPECT_EQ(db->open_sessions(), 0u) << "a large result";
  auto written = db->transaction<int>([&](Session& s) -> tl::expected<int, DbErr> {
    if (auto w = s.query("UPDATE pages SET content = $1 WHERE content = 'small'", pg::Params().bind(large)); !w)
      return tl::unexpected(w.error());
    return 1;
  });
  ASSERT_TRUE(written) << written.error().display();
  EXPECT_EQ(db->open_sessions(), 0u) << "a large statement in a transaction";
  EXPECT_EQ(std::string(db->query("SELECT count(*) FROM pages WHERE length(content) = $1",
                                  pg::Params().bind(static_cast<std::int64_t>(large.size())))
                            ->cell(0, 0)),
            "2");
}

// Backends the server ended (an administrator, a restart) while their sessions sat in the
// pool: every kind of statement afterwards runs on a fresh session.
TEST(Connection, SessionsEndedWhileIdleAreReplacedBeforeTheNextStatement) {
  auto& cluster = test_support::PgCluster::shared();
  const std::string url = cluster.create_database();
  const std::string name = url.substr(url.rfind('/') + 1);
  auto db = DatabaseConnection::open(url);
  ASSERT_TRUE(db.has_value());
  ASSERT_TRUE(db->execute("CREATE TABLE marks (n int)"));
  {
    auto a = db->acquire(), b = db->acquire(), c = db->acquire();
    ASSERT_TRUE(a && b && c);
  }
  ASSERT_EQ(db->open_sessions(), 3u);
  // Waits until each backend is gone, so what it sent before closing has arrived.
  EXPECT_EQ(cluster.query_one("SELECT count(*) FILTER (WHERE pg_terminate_backend(pid, 10000)) FROM pg_stat_activity "
                              "WHERE datname = '" +
                              name + "'"),
            "3");
  EXPECT_TRUE(db->query("INSERT INTO marks VALUES ($1)", pg::Params().bind(1))) << "a write";
  EXPECT_TRUE(db->read("SELECT count(*) FROM marks")) << "a read";
  auto in_transaction = db->transaction<int>([](Session& s) -> tl::expected<int, DbErr> {
    if (auto w = s.execute("INSERT INTO marks VALUES (2)"); !w) return tl::unexpected(w.error());
    return 2;
  });
  EXPECT_TRUE(in_transaction) << in_transaction.error().display();
  EXPECT_EQ(std::string(db->query("SELECT string_agg(n::text, ',' ORDER BY n) FROM marks")->cell(0, 0)), "1,2");
}

// A backend ended while its statement runs: a read runs once more on a fresh session; any
// other statement, which may have written before the end, reports the broken connection.
TEST(Connection, OnlyAReadRunsAgainWhenItsSessionBreaksUnderIt) {
  auto db = DatabaseConnection::open(test_support::PgCluster::shared().create_database());
  ASSERT_TRUE(db.has_value());
  for (const bool as_read : {true, false}) {
    // The pool's only session; the statement ends that backend alone.
    const std::string victim = db->query("SELECT pg_backend_pid()")->cell(0, 0);
    const std::string sql = "SELECT CASE WHEN pg_backend_pid() = " + victim +
                            " THEN pg_terminate_backend(pg_backend_pid()) END IS NULL AS survived";
    auto r = as_read ? db->read(sql) : db->query(sql);
    if (as_read) {
      ASSERT_TRUE(r.has_value()) << r.error().display();
      EXPECT_EQ(std::string(r->cell(0, 0)), "t");
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind, DbErrKind::Conn) << r.error().display();
    }
    EXPECT_EQ(db->open_sessions(), as_read ? 1u : 0u);
  }
  EXPECT_TRUE(db->query("SELECT 1").has_value());
}

TEST(ConnectionDeathTest, ProcessStopsWhenTheDatabaseCannotBeReached) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(connection::get_db_with_url("mysql://root@127.0.0.1/db"), ::testing::ExitedWithCode(1), "");
}

// A table whose disk fills: the write is refused as one that may pass, said as a full
// disk (the server's text names a file of the cluster), and goes in once space is freed.
TEST(Connection, AWriteToAFullDiskSaysSoAndGoesInOnceSpaceIsFreed) {
  auto& cluster = test_support::PgCluster::shared();
  const std::string database = "full_disk_" + std::to_string(::getpid());
  auto db = DatabaseConnection::open(cluster.create_database(database));
  ASSERT_TRUE(db.has_value());
  const test_support::TempDir mount_point("pg-full");
  test_support::SmallDisk disk(mount_point.path() / "space", 2u << 20);
  const std::string space = database + "_space";
  cluster.create_tablespace(space, disk.folder());
  ASSERT_TRUE(db->execute("CREATE TABLE crowded (line text) TABLESPACE " + space).has_value());
  // Rows that do not compress, so that each takes its room.
  const std::string insert =
      "INSERT INTO crowded SELECT string_agg(md5(random()::text), '') FROM generate_series(1, 2000)";

  disk.fill();
  auto refused = db->query(insert);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().sqlstate, "53100") << refused.error().debug();
  EXPECT_TRUE(refused.error().may_pass());
  EXPECT_EQ(refused.error().display(),
            "Execution Error: The disk holding the database is full; the write can be repeated once space is freed");

  disk.free_space();
  auto written = db->query(insert);
  EXPECT_TRUE(written.has_value()) << written.error().debug();
  EXPECT_EQ(std::string(db->query("SELECT count(*) FROM crowded")->cell(0, 0)), "1");
  ASSERT_TRUE(db->execute("DROP TABLE crowded").has_value());
  cluster.query_one("DROP TABLESPACE " + space);
}

// The disk of the write-ahead log fills: the server ends itself (a PANIC) and cannot start
// again. The write that met it, and every call of that pool while the server is gone, say
// the disk is full; so does a pool that knows the server's data folder, which has no room
// left, and so does the process's own handle once the program named that folder. A pool
// that learnt nothing of it says only that the server does not answer. Once a session
// opens again, a server that stops is said to be away again.
TEST(Connection, AServerEndedByAFullDiskIsSaidToBeFullUntilItAnswersAgain) {
  const test_support::TempDir mount_point("pg-wal-full");
  test_support::SmallDisk disk(mount_point.path() / "wal", 24u << 20);
  test_support::PgCluster cluster(disk.folder());
  const std::string url = cluster.url();
  auto writer = DatabaseConnection::open(url);
  PoolOptions ours;
  ours.server_data_folder = cluster.data_dir();
  auto runner = DatabaseConnection::open(url, ours);
  auto bystander = DatabaseConnection::open(url);
  connection::set_server_data_folder(cluster.data_dir());
  connection::DbCell cell([](const DatabaseConnection&) { return tl::expected<void, DbErr>{}; });
  auto program = cell.get([&] { return url; });
  connection::set_server_data_folder({});
  ASSERT_TRUE(writer && runner && bystander && program);
  const std::string full =
      "Connection Error: The disk holding the database is full; the write can be repeated once "
      "space is freed";

  std::optional<DbErr> ended;
  ASSERT_TRUE(test_support::end_by_full_log_disk(cluster, disk, "postgres", [&](const std::string& statement) {
    auto r = writer->query(statement);
    if (!r) ended = r.error();
    return r.has_value();
  }));
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->kind, DbErrKind::Conn) << ended->debug();
  EXPECT_TRUE(ended->disk_full()) << ended->debug();
  EXPECT_EQ(ended->display(), full);

  // The cause is the pool's own conclusion, with the data folder it knows; the refused
  // connection carries no code of the server's.
  struct Case {
    const char* pool;
    const DatabaseConnection& db;
    std::string said;
    std::optional<std::filesystem::path> full_folder;
  };
  const std::filesystem::path ours_folder = cluster.data_dir();
  for (const Case& c : {Case{"the pool that met the PANIC", *writer, full, std::filesystem::path{}},
                        Case{"the pool of our server", *runner, full, ours_folder},
                        Case{"the program's own handle", *program, full, ours_folder},
                        Case{"a pool that learnt nothing", *bystander, kNotAnswering, std::nullopt}}) {
    auto r = c.db.query("SELECT 1");
    ASSERT_FALSE(r.has_value()) << c.pool;
    EXPECT_TRUE(r.error().may_pass()) << c.pool;
    EXPECT_EQ(r.error().display(), c.said) << c.pool << ": " << r.error().debug();
    EXPECT_EQ(r.error().sqlstate, "") << c.pool;
    ASSERT_EQ(r.error().full_disk.has_value(), c.full_folder.has_value()) << c.pool;
    if (c.full_folder) {
      EXPECT_EQ(r.error().full_disk->folder, *c.full_folder) << c.pool;
    }
  }

  disk.free_space();
  cluster.start_server();
  auto back = writer->query("SELECT count(*) FROM crowded");
  ASSERT_TRUE(back.has_value()) << back.error().debug();
  cluster.stop_server();
  auto away = writer->query("SELECT 1");
  ASSERT_FALSE(away.has_value());
  EXPECT_EQ(away.error().display(), kNotAnswering) << away.error().debug();
}

// A server left without room refuses a login as a wrong password: a pool that knows the
// server's data folder, whose write-ahead log has no room left, says the disk is full;
// with room there, a wrong password is said as the server said it.
TEST(Connection, ALoginRefusedByAServerWithoutRoomIsSaidAsAFullDisk) {
  const test_support::TempDir mount_point("pg-login-full");
  test_support::SmallDisk disk(mount_point.path() / "wal", 24u << 20);
  test_support::PgCluster cluster(disk.folder());
  const std::string refused = "postgres://" + cluster.user() + ":not-" + cluster.password() + "@127.0.0.1:" +
                              std::to_string(cluster.port()) + "/postgres";
  PoolOptions ours;
  ours.server_data_folder = cluster.data_dir();
  struct Case {
    const char* disk;
    bool full;
  };
  for (const Case& c : {Case{"with room", false}, Case{"full", true}}) {
    if (c.full) disk.fill();
    auto db = DatabaseConnection::open(refused, ours);
    ASSERT_FALSE(db.has_value()) << c.disk;
    EXPECT_NE(db.error().message.find("password authentication failed"), std::string::npos) << db.error().debug();
    EXPECT_EQ(db.error().disk_full(), c.full) << c.disk << ": " << db.error().debug();
    if (c.full)
      EXPECT_EQ(db.error().display(),
                "Connection Error: The disk holding the database is full; the write can be repeated once space is "
                "freed");
    else
      EXPECT_NE(db.error().display().find("password authentication failed"), std::string::npos) << c.disk;
  }
  disk.free_space();
}
