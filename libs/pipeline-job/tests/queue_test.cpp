// The queue handle against both real storages: where each kind lands, what opening
// says when it cannot open, migrations under concurrent openings, a storage that is
// down, pooled sessions of a database server that restarted, and holds and ends that
// outlast a crash of the database server or the loss of their answer.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <thread>

#include "pipeline_job/apalis.hpp"
#include "run_sync.hpp"
#include "seaorm_db/connection.hpp"
#include "test_support/answer_cutting_proxy.hpp"
#include "test_support/pg_cluster.hpp"
#include "test_support/redis_server.hpp"
#include "test_support/wait.hpp"

using namespace pipeline_job;
using namespace pipeline_job::task;
using pipeline_job_test::run_sync;

namespace {

test_support::RedisServer& redis() {
  static test_support::RedisServer server;
  return server;
}

struct Backend {
  const char* name;
  std::function<std::string()> url;  // a fresh, empty queue
  ApalisConn::Kind kind;
};

ApalisConn open(const Backend& b) {
  const std::string url = b.url();
  auto conn = b.kind == ApalisConn::Kind::Redis ? open_apalis(url, std::nullopt) : open_apalis(std::nullopt, url);
  if (!conn) throw std::runtime_error(conn.error());
  return *conn;
}

class QueueBothBackends : public ::testing::TestWithParam<Backend> {};

const Backend kBackends[] = {
    {"postgres", [] { return test_support::PgCluster::shared().create_database(); }, ApalisConn::Kind::Postgres},
    {"redis",
     [] {
       redis().cli("FLUSHALL");
       return redis().url();
     },
     ApalisConn::Kind::Redis},
};

}  // namespace

TEST_P(QueueBothBackends, EachKindLandsUnderItsNamespaceWithItsPayload) {
  ApalisConn conn = open(GetParam());
  EXPECT_EQ(conn.kind(), GetParam().kind);
  ParseDoc parse{{3, 1, 7, (std::int64_t{1} << 60) + 3}, DocumentParseType::Create};
  ChunkDoc chunk{{3, 1, 7, 43}, DocumentParseType::Update};
  SyncFolderIdentity sync{1, 1, "/data/\"docs\"/ü"};
  TextChunk text{7,
                 44,
                 1,
                 3,
                 chunk::text::UrlSource{std::nullopt, "https://example.org", "d"},
                 chunk_splitter::ChunkSplitterType::TokenChunker,
                 true};
  run_sync([&]() -> boost::asio::awaitable<void> {
    EXPECT_TRUE(co_await conn.parse_doc(parse));
    EXPECT_TRUE(co_await conn.parse_doc(parse));  // the same payload twice: two jobs
    EXPECT_TRUE(co_await conn.chunk_doc(chunk));
    EXPECT_TRUE(co_await conn.sync_folder(sync));
    EXPECT_TRUE(co_await conn.chunk_text(text));
  }());
  auto& storage = *conn.backend();
  auto taken = [&](std::string_view ns) {
    auto jobs = storage.fetch(ns, "test:holder", 10);
    EXPECT_TRUE(jobs) << jobs.error();
    return jobs ? *jobs : std::vector<storage::FetchedJob>{};
  };
  auto parses = taken(JobKind<ParseDoc>::name);
  ASSERT_EQ(parses.size(), 2u);
  EXPECT_NE(parses[0].id, parses[1].id);
  EXPECT_EQ(read_parse_doc(parses[0].payload).value(), parse);
  auto chunks = taken(JobKind<ChunkDoc>::name);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(read_chunk_doc(chunks[0].payload).value(), chunk);
  auto syncs = taken(JobKind<SyncFolderIdentity>::name);
  ASSERT_EQ(syncs.size(), 1u);
  EXPECT_EQ(read_sync_folder_identity(syncs[0].payload).value(), sync);
  auto texts = taken(JobKind<TextChunk>::name);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(read_text_chunk(texts[0].payload).value(), text);
  EXPECT_TRUE(taken(JobKind<ParseDoc>::name).empty());  // held jobs are not handed out twice
}

TEST_P(QueueBothBackends, AParseJobCountsAsQueuedWhilePendingOrHeld) {
  ApalisConn conn = open(GetParam());
  auto& storage = *conn.backend();
  EXPECT_FALSE(conn.parse_queued_for(42).value());
  ASSERT_TRUE(conn.push_blocking(ParseDoc{{3, 1, 7, 42}, DocumentParseType::Create}));
  ASSERT_TRUE(conn.push_blocking(ChunkDoc{{3, 1, 7, 43}, DocumentParseType::Create}));
  EXPECT_TRUE(conn.parse_queued_for(42).value());
  EXPECT_FALSE(conn.parse_queued_for(43).value());  // a chunk job is no parse job
  EXPECT_FALSE(conn.parse_queued_for(4).value());
  auto held = storage.fetch(JobKind<ParseDoc>::name, "test:holder", 10);
  ASSERT_TRUE(held && held->size() == 1u);
  EXPECT_TRUE(conn.parse_queued_for(42).value());
  ASSERT_TRUE(storage.finish(JobKind<ParseDoc>::name, {{held->front().id, storage::Outcome::Done, 1, ""}}));
  EXPECT_FALSE(conn.parse_queued_for(42).value());
}

TEST_P(QueueBothBackends, AStorageThatIsDownGivesQueueErrorsNotHangs) {
  if (GetParam().kind == ApalisConn::Kind::Redis) {
    test_support::RedisServer own;
    auto conn = open_apalis(own.url(), std::nullopt).value();
    const auto held_id = [&] {
      auto held = conn.backend()->fetch(JobKind<ParseDoc>::name, "test:holder", 1);
      return held && held->size() == 1u ? held->front().id : std::string("none");
    };
    ASSERT_TRUE(conn.push_blocking(ParseDoc{}));
    const std::string before = held_id();
    own.stop();  // keeping nothing, as a crash of a server without its append-only file
    auto pushed = conn.push_blocking(ParseDoc{});
    ASSERT_FALSE(pushed);
    EXPECT_EQ(pushed.error().display().rfind("FailedError: ", 0), 0u) << pushed.error().display();
    own.start();
    EXPECT_TRUE(conn.push_blocking(ParseDoc{}));  // the handle recovers by itself
    // A job still held under its old id shares it with no new job.
    EXPECT_NE(held_id(), before);
    return;
  }
  test_support::PgCluster own;
  auto conn = open_apalis(std::nullopt, own.create_database("queue")).value();
  own.query_one("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = 'queue'");
  own.query_one("ALTER DATABASE queue ALLOW_CONNECTIONS false");
  auto pushed = conn.push_blocking(ParseDoc{});
  ASSERT_FALSE(pushed);
  EXPECT_EQ(pushed.error().display().rfind("FailedError: ", 0), 0u) << pushed.error().display();
  own.query_one("ALTER DATABASE queue ALLOW_CONNECTIONS true");
  EXPECT_TRUE(conn.push_blocking(ParseDoc{}));
}

INSTANTIATE_TEST_SUITE_P(Storage, QueueBothBackends, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(QueueOpening, FailuresGiveTheTextsTheProgramStopsOn) {
  struct Case {
    std::optional<std::string> redis, postgres;
    std::string prefix;
  } cases[] = {
      {std::nullopt, std::nullopt, "must set one of the [`REDIS_ADDR`, `APALIS_URL`"},
      {std::string(""), std::string("postgres://ignored"), "Could not connect redis: "},
      {std::string("http://127.0.0.1:1"), std::nullopt, "Could not connect redis: "},
      {std::nullopt, std::string("mysql://root@127.0.0.1/db"), "apalis connect to database error: "},
      {std::nullopt, test_support::PgCluster::shared().url("missing_database"), "apalis connect to database error: "},
  };
  for (const auto& c : cases) {
    auto r = open_apalis(c.redis, c.postgres);
    ASSERT_FALSE(r) << c.prefix;
    EXPECT_EQ(r.error().rfind(c.prefix, 0), 0u) << r.error();
  }
  // A database that refuses the password names the setting to mend, never the password.
  auto& cluster = test_support::PgCluster::shared();
  std::string wrong = cluster.url("postgres");
  wrong.replace(wrong.find(":" + cluster.password() + "@"), cluster.password().size() + 2, ":not-the-password@");
  auto refused = open_apalis(std::nullopt, wrong);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("password authentication failed"), std::string::npos) << refused.error();
  EXPECT_NE(refused.error().find(". Check that APALIS_URL names a database this program may connect to (it names postgres://"),
            std::string::npos)
      << refused.error();
  EXPECT_EQ(refused.error().find("not-the-password"), std::string::npos) << refused.error();
  // A database holding another schema history cannot take the queue's migrations.
  const std::string url = test_support::PgCluster::shared().create_database();
  test_support::PgCluster::shared().query_one(
      "CREATE TABLE schema_migrations (version varchar PRIMARY KEY, applied_at bigint NOT NULL); "
      "INSERT INTO schema_migrations VALUES ('m_other', 1)",
      url.substr(url.rfind('/') + 1));
  auto r = open_apalis(std::nullopt, url);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("unable to run migrations for postgres: ", 0), 0u) << r.error();
}

TEST(QueueOpening, ConcurrentOpeningsMigrateOnce) {
  const std::string url = test_support::PgCluster::shared().create_database();
  std::vector<std::thread> openers;
  std::atomic<int> opened{0};
  for (int i = 0; i < 6; ++i)
    openers.emplace_back([&] {
      if (open_apalis(std::nullopt, url)) ++opened;
    });
  for (auto& t : openers) t.join();
  EXPECT_EQ(opened, 6);
  const std::string db = url.substr(url.rfind('/') + 1);
  EXPECT_EQ(test_support::PgCluster::shared().query_one("SELECT count(*) FROM schema_migrations", db), "1");
  EXPECT_EQ(test_support::PgCluster::shared().query_one("SELECT count(*) FROM apalis_jobs", db), "0");
}

// Every pooled session died with the server; each is seen broken before a statement is
// sent on it, so no push, fetch or record after the restart fails.
TEST(QueueOpening, ThePooledSessionsOfARestartedServerAreReplacedUnseen) {
  test_support::PgCluster own;
  auto conn = open_apalis(std::nullopt, own.create_database("queue")).value();
  auto& storage = *conn.backend();
  std::vector<std::thread> pushers;
  for (int i = 0; i < 4; ++i) pushers.emplace_back([&] { EXPECT_TRUE(conn.push_blocking(ParseDoc{})); });
  for (auto& t : pushers) t.join();
  ASSERT_TRUE(storage.fetch(JobKind<ParseDoc>::name, "test:holder", 1));
  own.restart();
  for (int i = 0; i < 4; ++i) {
    auto pushed = conn.push_blocking(ParseDoc{});
    EXPECT_TRUE(pushed) << i << ": " << pushed.error().display();
  }
  auto fetched = storage.fetch(JobKind<ParseDoc>::name, "test:holder", 10);
  ASSERT_TRUE(fetched) << fetched.error();
  EXPECT_EQ(fetched->size(), 7u);
  std::vector<storage::Finished> ends;
  for (const auto& job : *fetched) ends.push_back({job.id, storage::Outcome::Done, 1, ""});
  auto recorded = storage.finish(JobKind<ParseDoc>::name, ends);
  EXPECT_TRUE(recorded) << recorded.error();
  EXPECT_EQ(own.query_one("SELECT count(*) FROM apalis_jobs WHERE status = 'Done'", "queue"), "7");
}

// The database server crashes (one of its processes killed: it ends every session and
// recovers from its write-ahead log) while jobs run: what the queue answered stays. A
// held job is not handed out again beside the run that holds it, and a recorded end
// stays recorded. The log writer is held from before the fetch, so only a statement's own
// commit brings its record to the log.
TEST(QueueOnPostgres, HoldsAndEndsItAnsweredSurviveACrashOfTheServer) {
  test_support::PgCluster own;
  auto conn = open_apalis(std::nullopt, own.create_database("queue")).value();
  auto& storage = *conn.backend();
  const auto ns = JobKind<ParseDoc>::name;
  ASSERT_TRUE(conn.push_blocking(ParseDoc{{3, 1, 7, 1}, DocumentParseType::Create}));
  ASSERT_TRUE(conn.push_blocking(ParseDoc{{3, 1, 7, 2}, DocumentParseType::Create}));
  const int log_writer = own.process_of("walwriter");
  ASSERT_GT(log_writer, 0);
  ASSERT_EQ(::kill(log_writer, SIGSTOP), 0);
  auto held = storage.fetch(ns, "parse-doc:first", 2);
  ASSERT_TRUE(held && held->size() == 2u);
  ASSERT_TRUE(storage.finish(ns, {{held->back().id, storage::Outcome::Done, 1, ""}}));
  ASSERT_EQ(::kill(log_writer, SIGKILL), 0);
  const auto recovered = [&] {
    try {
      const int now = own.process_of("walwriter");
      return now != 0 && now != log_writer;
    } catch (const std::exception&) {
      return false;
    }
  };
  ASSERT_TRUE(test_support::wait_until(recovered, std::chrono::seconds(120)));
  auto again = storage.fetch(ns, "parse-doc:second", 10);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->empty()) << again->size() << " jobs handed out again";
  EXPECT_EQ(own.query_one("SELECT string_agg(status, ',' ORDER BY id) FROM apalis_jobs", "queue"), "Running,Done");
}

// A fetch whose holding statement the server committed but whose answer was lost (the
// session cut between the two) hands out nothing, and the jobs it held are not left held
// by a live worker that never received them: the next fetch hands them out, once.
TEST(QueueOnPostgres, JobsAFetchHeldButNeverReceivedAreHandedOutByTheNextFetch) {
  auto& cluster = test_support::PgCluster::shared();
  const std::string database = cluster.create_database();
  test_support::AnswerCuttingProxy relay(cluster.port());
  const std::string url = "postgres://" + cluster.user() + ":" + cluster.password() +
                          "@127.0.0.1:" + std::to_string(relay.port()) +
                          database.substr(database.rfind('/'));
  auto conn = open_apalis(std::nullopt, url).value();
  auto& storage = *conn.backend();
  const auto ns = JobKind<ParseDoc>::name;
  ASSERT_TRUE(conn.push_blocking(ParseDoc{{3, 1, 7, 1}, DocumentParseType::Create}));
  relay.cut_answer_to("SET status = 'Running'");
  auto lost = storage.fetch(ns, "parse-doc:worker", 4);
  ASSERT_TRUE(relay.cut());
  EXPECT_FALSE(lost) << lost->size() << " jobs received";
  auto again = storage.fetch(ns, "parse-doc:worker", 4);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->size(), 1u);
  auto after = storage.fetch(ns, "parse-doc:worker", 4);
  ASSERT_TRUE(after) << after.error();
  EXPECT_TRUE(after->empty()) << after->size() << " jobs handed out a second time";
}
