// Queue throughput, each side timed from the first push until every job is completed.
// Both sides push from 4 producer threads at once, 2,500 jobs each, as the program does
// when several uploads queue their parse jobs together (each from its own blocking-pool
// thread) or the parse workers hand on their chunk jobs; one producer alone measures
// only its own round trip per push, not the queue.
//  - pg: the producers push 10,000 chunk jobs through the queue handle (PostgreSQL
//    storage) while a monitor runs them with a no-op handler on 4 slots;
//  - plain: the reference doing the same work by hand on the same cluster: the producers
//    INSERT 10,000 rows (one session each), 4 threads each take one row at a time with
//    SELECT ... FOR UPDATE SKIP LOCKED and mark it done;
//  - redis: as pg, on the Redis storage (Debian's redis-server).
#include <libpq-fe.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "pipeline_job/monitor.hpp"
#include "test_support/config_env.hpp"
#include "test_support/pg_cluster.hpp"
#include "test_support/redis_server.hpp"
#include "tracing/tracing.hpp"

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using namespace pipeline_job;

namespace {

constexpr int kJobs = 10000;
constexpr int kWorkers = 4;
constexpr int kProducers = 4;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Runs `push(producer, job)` for every job number on kProducers threads and logs when all are in.
template <class Push>
void push_all(const char* name, Clock::time_point start, Push push) {
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([&push, p] {
      for (int i = p; i < kJobs; i += kProducers) push(p, i);
    });
  for (auto& t : producers) t.join();
  std::fprintf(stderr, "%s: pushed after %.2f s\n", name, seconds_since(start));
}

// Jobs per second through the queue handle and a monitor.
double through_queue(const char* name, const ApalisConn& conn) {
  std::atomic<int> ran{0};
  Handlers handlers;
  handlers.chunk_doc = [&](task::ChunkDoc) -> asio::awaitable<JobResult> {
    ++ran;
    co_return JobResult{};
  };
  Monitor monitor = Monitor::from(conn, handlers);
  asio::io_context io;
  auto running = asio::co_spawn(io, monitor.run(), asio::use_future);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { io.run(); });

  const auto start = Clock::now();
  std::thread producer([&] {
    push_all(name, start, [&](int, int i) {
      if (!conn.push_blocking(task::ChunkDoc{{1, 1, 1, i}, task::DocumentParseType::Create})) std::abort();
    });
  });
  // Completed means recorded done: stopping the monitor waits for the last records.
  while (ran < kJobs) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  producer.join();
  std::fprintf(stderr, "%s: all ran after %.2f s\n", name, seconds_since(start));
  auto stopped = asio::co_spawn(io, monitor.stop(), asio::use_future);
  stopped.get();
  const double elapsed = seconds_since(start);
  running.get();
  for (auto& t : threads) t.join();
  return kJobs / elapsed;
}

PGconn* connect(const std::string& url) {
  PGconn* c = PQconnectdb(url.c_str());
  if (PQstatus(c) != CONNECTION_OK) {
    std::fprintf(stderr, "%s\n", PQerrorMessage(c));
    std::abort();
  }
  return c;
}

void exec(PGconn* c, const char* sql, int n = 0, const char* const* values = nullptr) {
  PGresult* r = PQexecParams(c, sql, n, nullptr, values, nullptr, nullptr, 0);
  const auto status = PQresultStatus(r);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    std::fprintf(stderr, "%s\n", PQerrorMessage(c));
    std::abort();
  }
  PQclear(r);
}

// Jobs per second through a hand-written INSERT / SKIP LOCKED loop.
double plain_loop(const std::string& url) {
  PGconn* setup = connect(url);
  exec(setup,
       "CREATE TABLE plain_jobs (id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, payload jsonb NOT NULL, "
       "status text NOT NULL DEFAULT 'Pending')");
  exec(setup, "CREATE INDEX plain_jobs_pending ON plain_jobs (id) WHERE status = 'Pending'");
  PQfinish(setup);
  std::atomic<int> done{0};
  const auto start = Clock::now();
  std::vector<PGconn*> sessions(kProducers, nullptr);  // each producer's, opened by it
  std::thread producer([&] {
    push_all("plain", start, [&](int p, int i) {
      const std::string payload = task::to_json(task::ChunkDoc{{1, 1, 1, i}, task::DocumentParseType::Create}).dump();
      const char* values[] = {payload.c_str()};
      if (!sessions[p]) sessions[p] = connect(url);
      exec(sessions[p], "INSERT INTO plain_jobs (payload) VALUES ($1::jsonb)", 1, values);
    });
    for (PGconn* c : sessions) PQfinish(c);
  });
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w)
    workers.emplace_back([&] {
      PGconn* c = connect(url);
      while (done < kJobs) {
        exec(c, "BEGIN");
        PGresult* r = PQexec(c,
                             "SELECT id, payload FROM plain_jobs WHERE status = 'Pending' ORDER BY id LIMIT 1 "
                             "FOR UPDATE SKIP LOCKED");
        if (PQntuples(r) == 1) {
          const char* values[] = {PQgetvalue(r, 0, 0)};
          exec(c, "UPDATE plain_jobs SET status = 'Done' WHERE id = $1", 1, values);
          ++done;
        }
        const bool empty = PQntuples(r) == 0;
        PQclear(r);
        exec(c, "COMMIT");
        if (empty) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      PQfinish(c);
    });
  producer.join();
  for (auto& w : workers) w.join();
  return kJobs / seconds_since(start);
}

}  // namespace

int main() {
  ::setenv("PIPELINE_JOB_NUM", "4", 1);
  test_support::fill_config_environment();
  tracing::install_stdout("warn");
  test_support::PgCluster cluster;
  const double plain = plain_loop(cluster.create_database("plain"));
  const double pg = through_queue("pg", open_apalis(std::nullopt, cluster.create_database("queue")).value());
  test_support::RedisServer redis;
  const double on_redis = through_queue("redis", open_apalis(redis.url(), std::nullopt).value());
  std::printf("RESULT jobs pg_jobs_per_s=%.0f plain_jobs_per_s=%.0f pg_ratio=%.2f redis_jobs_per_s=%.0f\n", pg, plain,
              pg / plain, on_redis);
  return 0;
}
