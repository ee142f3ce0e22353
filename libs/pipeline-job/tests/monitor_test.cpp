// The real monitor over both storages: retry counts, aborts, concurrency limits,
// unreadable payloads, exactly-once delivery across monitors, local pushes waking idle
// workers, the time-out (with a blocking step that outlives it), and jobs of a killed
// worker process taken up after a restart.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "blocking/pool.hpp"
#include "documents_world.hpp"
#include "pipeline_job/monitor.hpp"
#include "pipeline_job/running_jobs.hpp"
#include "pipeline_job/task/parse_document.hpp"
#include "pipeline_job/task/unexpected_error.hpp"
#include "run_monitor.hpp"
#include "run_sync.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/pg_cluster.hpp"
#include "test_support/redis_server.hpp"
#include "test_support/wait.hpp"

using namespace pipeline_job;
using namespace pipeline_job::task;
using namespace std::chrono_literals;
namespace asio = boost::asio;
using pipeline_job_test::pause;
using pipeline_job_test::run_sync;
using pipeline_job_test::run_until;

namespace {

test_support::RedisServer& redis() {
  static test_support::RedisServer server;
  return server;
}

// A fresh queue of one storage kind, with a way to count jobs by recorded status.
struct Queue {
  ApalisConn conn;
  std::function<int(std::string_view ns, const std::string& status)> count;
  std::string database;  // PostgreSQL's
};

Queue postgres_queue() {
  const std::string url = test_support::PgCluster::shared().create_database();
  const std::string db = url.substr(url.rfind('/') + 1);
  return {
      open_apalis(std::nullopt, url).value(), [db](std::string_view ns, const std::string& status) {
        return std::stoi(test_support::PgCluster::shared().query_one(
            "SELECT count(*) FROM apalis_jobs WHERE job_type = '" + std::string(ns) + "' AND status = '" + status + "'",
            db));
      },
      db};
}

Queue redis_queue() {
  redis().cli("FLUSHALL");
  return {open_apalis(redis().url(), std::nullopt).value(), [](std::string_view ns, const std::string& status) {
            const std::string values = redis().cli("HVALS '" + std::string(ns) + ":status'");
            int n = 0;
            for (std::size_t at = 0; (at = values.find(status, at)) != std::string::npos; at += status.size()) ++n;
            return n;
          }};
}

struct InFlight {
  std::atomic<int> now{0}, max{0}, runs{0};
  void enter() {
    ++runs;
    int v = ++now;
    int m = max.load();
    while (v > m && !max.compare_exchange_weak(m, v)) {}
  }
  void leave() { --now; }
};

class MonitorBothBackends : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    pipeline_job_test::DocumentsWorld::get();
    queue_ = GetParam() == "postgres" ? postgres_queue() : redis_queue();
  }
  Queue queue_{postgres_queue()};
};

}  // namespace

TEST_P(MonitorBothBackends, RetriesAbortsAndConcurrencyFollowTheWorkerTable) {
  const std::size_t n = static_cast<std::size_t>(conf::config()->pipeline_job_num);
  std::map<std::string, InFlight> seen;
  // One job of each kind fails on every attempt (parse, chunk: a failure that may pass;
  // sync: throws, which no run again mends; text: aborted), the rest succeed after a
  // short wait.
  // When the failing parse job's runs began.
  std::vector<std::chrono::steady_clock::time_point> failing_runs;
  auto body = [&](std::string worker, bool fail) -> asio::awaitable<JobResult> {
    auto& s = seen[worker];
    if (fail && worker == "parse-doc") failing_runs.push_back(std::chrono::steady_clock::now());
    s.enter();
    co_await pause(5ms);
    s.leave();
    if (!fail) co_return JobResult{};
    if (worker == "sync-folder") throw std::runtime_error("handler threw");
    if (worker == "chunk-text") co_return tl::unexpected(JobError::aborted("given up"));
    co_return tl::unexpected(JobError::passing("try again"));
  };
  for (auto w : {"parse-doc", "chunk-doc", "chunk-text", "sync-folder"}) seen[w];
  Handlers h;
  h.parse_doc = [&](ParseDoc p, ApalisConn) { return body("parse-doc", p.identity.knowledge_document_id == 0); };
  h.chunk_doc = [&](ChunkDoc p) { return body("chunk-doc", p.identity.knowledge_document_id == 0); };
  h.chunk_text = [&](TextChunk p) { return body("chunk-text", p.doc_id == 0); };
  h.sync_folder = [&](SyncFolderIdentity p, ApalisConn) { return body("sync-folder", p.folder_path.empty()); };
  Monitor monitor = Monitor::from(queue_.conn, h);
  const RetryBackoff backoff{2ms, 16ms};
  monitor.set_retry_backoff(backoff);
  const int ok_jobs = static_cast<int>(12 * n);
  for (int i = 0; i <= ok_jobs; ++i) {
    const std::int64_t id = i;  // id 0 fails
    ASSERT_TRUE(queue_.conn.push_blocking(ParseDoc{{1, 1, 1, id}, DocumentParseType::Create}));
    ASSERT_TRUE(queue_.conn.push_blocking(ChunkDoc{{1, 1, 1, id}, DocumentParseType::Create}));
    ASSERT_TRUE(queue_.conn.push_blocking(
        TextChunk{1, id, 1, 1, chunk::text::TextSource{}, chunk_splitter::ChunkSplitterType::TokenChunker, false}));
    ASSERT_TRUE(queue_.conn.push_blocking(SyncFolderIdentity{1, 1, i == 0 ? "" : "/f"}));
  }
  auto finished = [&] {
    for (auto ns : {JobKind<ParseDoc>::name, JobKind<ChunkDoc>::name, JobKind<TextChunk>::name,
                    JobKind<SyncFolderIdentity>::name})
      if (queue_.count(ns, "Done") + queue_.count(ns, "Killed") + queue_.count(ns, "Failed") != ok_jobs + 1)
        return false;
    return true;
  };
  ASSERT_TRUE(run_sync(run_until({monitor}, finished)));
  EXPECT_EQ(seen["parse-doc"].runs, ok_jobs + 11);
  // Each run again of a failing job waits its turn of the schedule: 2, 4, 8, 16, 16, ... ms.
  ASSERT_EQ(failing_runs.size(), 11u);
  for (std::size_t i = 1; i < failing_runs.size(); ++i)
    EXPECT_GE(failing_runs[i] - failing_runs[i - 1], backoff.before_retry(static_cast<int>(i))) << i;
  EXPECT_EQ(seen["chunk-doc"].runs, ok_jobs + 4);
  EXPECT_EQ(seen["chunk-text"].runs, ok_jobs + 1);
  EXPECT_EQ(seen["sync-folder"].runs, ok_jobs + 1);
  for (auto ns : {JobKind<ParseDoc>::name, JobKind<ChunkDoc>::name, JobKind<TextChunk>::name})
    EXPECT_EQ(queue_.count(ns, "Killed"), 1) << ns;
  EXPECT_EQ(queue_.count(JobKind<SyncFolderIdentity>::name, "Failed"), 1);
  EXPECT_LE(seen["parse-doc"].max, static_cast<int>(n));
  EXPECT_LE(seen["chunk-doc"].max, static_cast<int>(n));
  EXPECT_LE(seen["sync-folder"].max, static_cast<int>(n));
  EXPECT_LE(seen["chunk-text"].max, static_cast<int>(5 * n));
  EXPECT_GT(seen["chunk-text"].max, static_cast<int>(n));  // its wider limit is used
}

// Many failing documents ahead of a good one, more than the fetched jobs' buffer holds:
// those whose failure may pass wait for their retries without holding a slot or room in
// the buffer, those whose failure cannot change end at once after one run, and the good
// one behind them all is taken and done while the others still wait.
TEST_P(MonitorBothBackends, FailingJobsAheadDoNotKeepTheNextJobWaiting) {
  constexpr int kPassing = 40, kLasting = 40;
  std::map<std::int64_t, int> runs;
  Handlers h;
  h.parse_doc = [&](ParseDoc p, ApalisConn) -> asio::awaitable<JobResult> {
    const std::int64_t id = p.identity.knowledge_document_id;
    ++runs[id];
    if (id < kPassing) co_return tl::unexpected(JobError::passing("connection refused"));
    if (id < kPassing + kLasting) co_return tl::unexpected(JobError::failed("no text"));
    co_return JobResult{};
  };
  Monitor monitor = Monitor::from(queue_.conn, h);
  // Retries that would come only long after the test: the good job cannot wait for them.
  monitor.set_retry_backoff(RetryBackoff{std::chrono::hours(1), std::chrono::hours(1)});
  monitor.set_poll_interval(50ms);
  for (std::int64_t id = 0; id <= kPassing + kLasting; ++id)
    ASSERT_TRUE(queue_.conn.push_blocking(ParseDoc{{1, 1, 1, id}, DocumentParseType::Create}));
  const auto ns = JobKind<ParseDoc>::name;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  ASSERT_TRUE(run_sync(run_until({monitor}, [&] {
    return (queue_.count(ns, "Done") == 1 && queue_.count(ns, "Failed") == kLasting) ||
           std::chrono::steady_clock::now() > deadline;
  })));
  EXPECT_EQ(queue_.count(ns, "Done"), 1);
  EXPECT_EQ(queue_.count(ns, "Failed"), kLasting);
  EXPECT_EQ(runs[kPassing + kLasting], 1);
  for (std::int64_t id = 0; id < kPassing + kLasting; ++id) EXPECT_EQ(runs[id], 1) << id;
  // The stop put the ones waiting for a retry back in the queue.
  EXPECT_EQ(queue_.count(ns, "Pending"), kPassing);
}

TEST(RetryBackoff, DoublesFromTheFirstPauseUpToTheLongest) {
  const RetryBackoff standard;
  const std::pair<int, std::chrono::milliseconds> cases[] = {{1, 1000ms},  {2, 2000ms},   {3, 4000ms},    {6, 32000ms},
                                                             {7, 60000ms}, {10, 60000ms}, {1000, 60000ms}};
  for (const auto& [retry, pause] : cases) EXPECT_EQ(standard.before_retry(retry), pause) << retry;
}

TEST_P(MonitorBothBackends, UnreadablePayloadsAreRecordedFailedWithoutRunning) {
  std::atomic<int> runs{0};
  Handlers h;
  h.parse_doc = [&](ParseDoc, ApalisConn) -> asio::awaitable<JobResult> {
    ++runs;
    co_return JobResult{};
  };
  const std::string identity = R"({"user_id":1,"team_id":1,"knowledge_base_id":1,"knowledge_document_id":1})";
  const std::vector<std::string> bad = {
      R"({"identity":)" + identity + R"(,"parse_type":"create"})",
      R"({"identity":{"user_id":1,"team_id":1,"knowledge_base_id":1,"knowledge_document_id":"1"},"parse_type":"Create"})",
      R"({"identity":{"user_id":1,"team_id":1,"knowledge_base_id":1,"knowledge_document_id":9223372036854775808},"parse_type":"Create"})",
      "[" + identity + "]",
  };
  auto& storage = *queue_.conn.backend();
  for (const auto& payload : bad) ASSERT_TRUE(storage.push(JobKind<ParseDoc>::name, payload));
  if (GetParam() == "redis")  // a JSON value in PostgreSQL cannot hold a key twice
    ASSERT_TRUE(storage.push(JobKind<ParseDoc>::name,
                             R"({"identity":)" + identity + R"(,"parse_type":"Create","parse_type":"Update"})"));
  const int total = static_cast<int>(bad.size()) + (GetParam() == "redis" ? 1 : 0);
  ASSERT_TRUE(queue_.conn.push_blocking(ParseDoc{{1, 1, 1, 1}, DocumentParseType::Create}));
  Monitor monitor = Monitor::from(queue_.conn, h);
  ASSERT_TRUE(run_sync(run_until({monitor}, [&] {
    return queue_.count(JobKind<ParseDoc>::name, "Failed") == total &&
           queue_.count(JobKind<ParseDoc>::name, "Done") == 1;
  })));
  EXPECT_EQ(runs, 1);
}

// The storage wakes other processes' workers for only one push in a burst; a push from
// this process wakes this process's idle workers itself, so with polling all but off the
// job right after another push is still taken, every time, not only the first.
TEST_P(MonitorBothBackends, AJobPushedInThisProcessWakesItsIdleWorkers) {
  Handlers h;
  h.parse_doc = [](ParseDoc, ApalisConn) -> asio::awaitable<JobResult> { co_return JobResult{}; };
  Monitor monitor = Monitor::from(queue_.conn, h);
  monitor.set_poll_interval(std::chrono::hours(1));
  const auto done = [&] { return queue_.count(JobKind<ParseDoc>::name, "Done"); };
  ASSERT_TRUE(queue_.conn.push_blocking(ParseDoc{{1, 1, 1, 1}, DocumentParseType::Create}));
  constexpr int kRounds = 3;
  int pushed = 1;
  ASSERT_TRUE(run_sync(run_until({monitor}, [&] {
    if (done() < pushed) return false;  // the first job is taken when the monitor starts
    if (pushed == 1 + kRounds) return true;
    // A push of another kind just before takes this burst's notification.
    EXPECT_TRUE(queue_.conn.backend()->push(JobKind<ChunkDoc>::name, "{}"));
    EXPECT_TRUE(queue_.conn.push_blocking(ParseDoc{{1, 1, 1, ++pushed}, DocumentParseType::Create}));
    return false;
  })));
}

namespace {

// The queue's storage with its notifications cut off (every wait for them just lapses),
// so that only pushes from this process wake idle workers; `after_fetch` runs inside a
// fetch right after the storage was read, before the fetch returns.
class SilentStorage : public storage::Backend {
 public:
  explicit SilentStorage(std::shared_ptr<storage::Backend> inner) : inner_(std::move(inner)) {}
  std::function<void(std::size_t fetch_number)> after_fetch;
  std::atomic<std::size_t> fetches{0};

  tl::expected<void, storage::Error> push(std::string_view type, const std::string& payload) override {
    return inner_->push(type, payload);
  }
  tl::expected<std::vector<storage::FetchedJob>, storage::Error> fetch(std::string_view type, const std::string& holder,
                                                                       std::size_t max) override {
    auto jobs = inner_->fetch(type, holder, max);
    const std::size_t n = ++fetches;
    if (after_fetch) after_fetch(n);
    return jobs;
  }
  tl::expected<void, storage::Error> finish(std::string_view type, const std::vector<storage::Finished>& e) override {
    return inner_->finish(type, e);
  }
  tl::expected<std::vector<std::string>, storage::Error> live_payloads(std::string_view type) override {
    return inner_->live_payloads(type);
  }
  tl::expected<void, storage::Error> release(std::string_view type, const std::string& id) override {
    return inner_->release(type, id);
  }
  tl::expected<void, storage::Error> offer_again(std::string_view type, const std::string& id,
                                                 std::int32_t attempts) override {
    return inner_->offer_again(type, id, attempts);
  }
  tl::expected<void, storage::Error> announce(const std::string& holder, const std::vector<std::string>& t) override {
    return inner_->announce(holder, t);
  }
  tl::expected<void, storage::Error> heartbeat(const std::string& holder) override { return inner_->heartbeat(holder); }
  void retire(const std::string& holder) override { inner_->retire(holder); }
  tl::expected<std::size_t, storage::Error> return_orphans(std::string_view type) override {
    return inner_->return_orphans(type);
  }
  tl::expected<bool, storage::Error> restarted() override { return inner_->restarted(); }
  std::vector<std::string> wait_for_jobs(const std::string& holder, std::chrono::milliseconds limit) override {
    (void)inner_->wait_for_jobs(holder, limit);  // read and dropped
    return {};
  }

 private:
  std::shared_ptr<storage::Backend> inner_;
};

}  // namespace

// With the storage's notifications cut off and polling all but off, a push from this
// process still reaches its worker: one pushed while the worker sleeps after finding the
// queue empty, and one that lands while a fetch that found nothing is on its way back
// (the worker must look again rather than sleep).
TEST_P(MonitorBothBackends, APushInThisProcessReachesAnIdleWorkerWhateverItWasDoing) {
  struct Case {
    const char* name;
    bool during_fetch;
  };
  for (const Case c : {Case{"while it sleeps", false}, Case{"while a fetch is on its way", true}}) {
    SCOPED_TRACE(c.name);
    queue_ = GetParam() == "postgres" ? postgres_queue() : redis_queue();
    auto silent = std::make_shared<SilentStorage>(queue_.conn.backend());
    const ApalisConn conn(queue_.conn.kind(), silent);
    std::atomic<int> ran{0};
    Handlers h;
    h.sync_folder = [&](SyncFolderIdentity, ApalisConn) -> asio::awaitable<JobResult> {
      ++ran;
      co_return JobResult{};
    };
    const auto push = [&conn] { EXPECT_TRUE(conn.push_blocking(SyncFolderIdentity{1, 1, "/woken"})); };
    if (c.during_fetch)
      silent->after_fetch = [&](std::size_t n) {
        if (n == 1) std::thread(push).join();  // the first fetch found nothing; the job is in now
      };
    Monitor monitor = Monitor::from(conn, h);
    monitor.set_poll_interval(std::chrono::hours(1));
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    bool pushed = c.during_fetch;
    EXPECT_TRUE(run_sync(run_until({monitor}, [&] {
      if (!pushed && silent->fetches > 0) {
        push();
        pushed = true;
      }
      return ran == 1 || std::chrono::steady_clock::now() > deadline;
    })));
    EXPECT_EQ(ran, 1);
  }
}

// Pushes from several threads at once, with polling all but off, one slot and more jobs
// than the fetch buffer holds, so that most deliveries wait for the slot: every job runs
// once.
TEST_P(MonitorBothBackends, BurstsOfPushesFromSeveralThreadsAreAllTakenWithoutPolls) {
  constexpr int kThreads = 4;
  constexpr int kEach = 150;
  std::atomic<int> ran{0};
  Handlers h;
  h.sync_folder = [&](SyncFolderIdentity, ApalisConn) -> asio::awaitable<JobResult> {
    ++ran;
    co_return JobResult{};
  };
  const auto old_num = conf::config()->pipeline_job_num;
  conf::update_config([](conf::Config& c) { c.pipeline_job_num = 1; });
  Monitor monitor = Monitor::from(queue_.conn, h);
  conf::update_config([old_num](conf::Config& c) { c.pipeline_job_num = old_num; });
  monitor.set_poll_interval(std::chrono::hours(1));
  std::vector<std::thread> producers;
  const bool reached = run_sync(run_until({monitor}, [&] {
    if (producers.empty())
      for (int t = 0; t < kThreads; ++t)
        producers.emplace_back([&, t] {
          for (int i = 0; i < kEach; ++i)
            EXPECT_TRUE(queue_.conn.push_blocking(SyncFolderIdentity{t, i, "/burst"}));
        });
    return queue_.count(JobKind<SyncFolderIdentity>::name, "Done") == kThreads * kEach;
  }));
  for (auto& p : producers) p.join();
  EXPECT_TRUE(reached);
  EXPECT_EQ(ran, kThreads * kEach);
}

TEST_P(MonitorBothBackends, TenThousandJobsOverFourMonitorsRunExactlyOnce) {
  constexpr int kJobs = 10000;
  std::vector<std::atomic<int>> runs(kJobs);
  Handlers h;
  h.chunk_doc = [&](ChunkDoc p) -> asio::awaitable<JobResult> {
    ++runs[p.identity.knowledge_document_id];
    co_return JobResult{};
  };
  std::vector<Monitor> monitors;
  for (int i = 0; i < 4; ++i) monitors.push_back(Monitor::from(queue_.conn, h));
  std::thread producer([&] {
    for (int i = 0; i < kJobs; ++i)
      ASSERT_TRUE(queue_.conn.push_blocking(ChunkDoc{{1, 1, 1, i}, DocumentParseType::Create}));
  });
  const bool reached =
      run_sync(run_until(monitors, [&] { return queue_.count(JobKind<ChunkDoc>::name, "Done") == kJobs; }));
  producer.join();
  ASSERT_TRUE(reached);
  int wrong = 0;
  for (auto& r : runs) wrong += r.load() != 1;
  EXPECT_EQ(wrong, 0);
}

// One slot and a blocking step that hangs past the time-out: the step is told to stop,
// its slot serves the next job while it still runs, and its late result is dropped.
TEST_P(MonitorBothBackends, ATimedOutBlockingStepGivesItsSlotBackAtOnce) {
  auto& world = pipeline_job_test::DocumentsWorld::get();
  const std::int64_t hung = world.new_document("pdf", "/hung.pdf");
  const std::int64_t next = world.new_document("pdf", "/next.pdf");
  struct Step {
    std::mutex mutex;
    std::condition_variable_any changed;
    bool running = false, told_to_stop = false, released = false;
    std::optional<bool> next_saw_step_running;
  };
  auto step = std::make_shared<Step>();
  Handlers h;
  h.parse_doc = [step, hung](ParseDoc p, ApalisConn) -> asio::awaitable<JobResult> {
    if (p.identity.knowledge_document_id != hung) {
      std::lock_guard lock(step->mutex);
      step->next_saw_step_running = step->running;
      co_return JobResult{};
    }
    auto work = [step](std::stop_token stop) {
      std::unique_lock lock(step->mutex);
      step->running = true;
      step->changed.wait(lock, stop, [] { return false; });
      step->told_to_stop = stop.stop_requested();
      // Hung: it goes on past the stop request until the test lets it go.
      step->changed.wait_for(lock, 30s, [&] { return step->released; });
      step->running = false;
    };
    co_await blocking::run_stoppable(work);
    co_return JobResult{};
  };
  const auto old_num = conf::config()->pipeline_job_num;
  conf::update_config([](conf::Config& c) { c.pipeline_job_num = 1; });
  Monitor monitor = Monitor::from(queue_.conn, h);
  conf::update_config([old_num](conf::Config& c) { c.pipeline_job_num = old_num; });
  monitor.set_timeout("parse-doc", 300ms);
  monitor.set_poll_interval(50ms);
  test_support::LogCapture log;
  ASSERT_TRUE(queue_.conn.push_blocking(ParseDoc{{7, 8, 70, hung}, DocumentParseType::Create}));
  ASSERT_TRUE(queue_.conn.push_blocking(ParseDoc{{7, 8, 70, next}, DocumentParseType::Create}));
  ASSERT_TRUE(run_sync(run_until({monitor}, [&] {
    std::lock_guard lock(step->mutex);
    if (!step->next_saw_step_running) return false;
    step->released = true;  // let the hung step end, so the monitor can stop
    step->changed.notify_all();
    return !step->running && queue_.count(JobKind<ParseDoc>::name, "Done") == 1 &&
           queue_.count(JobKind<ParseDoc>::name, "Failed") == 1;
  })));
  EXPECT_TRUE(step->told_to_stop);
  EXPECT_EQ(step->next_saw_step_running, std::optional<bool>(true));  // served while the hung step still ran
  EXPECT_EQ(world.status(hung), "failed|Job timed out after 0 s");
  auto mentions = [&](const std::string& text) {
    auto m = log.messages();
    return std::any_of(m.begin(), m.end(), [&](const std::string& line) { return line.find(text) != line.npos; });
  };
  EXPECT_TRUE(mentions("its slot is given back while its step still runs; 1 abandoned steps still running"));
  EXPECT_TRUE(
      mentions("parse-doc: a timed-out step has returned, its result is dropped; 0 abandoned steps still running"));
}

// Every parse slot held by a parse whose engine waits on the job's stop token: deleting
// the held documents stops their jobs (aborted, not run again), a queued job of a deleted
// document ends without running, and the slots serve the next job.
TEST_P(MonitorBothBackends, ADeletedDocumentsJobStopsAndItsSlotServesTheNextJob) {
  auto& world = pipeline_job_test::DocumentsWorld::get();
  const auto slots = static_cast<std::size_t>(conf::config()->pipeline_job_num);
  std::vector<std::int64_t> held;
  for (std::size_t i = 0; i < slots; ++i) held.push_back(world.new_document("pdf", "/held.pdf"));
  const std::int64_t queued = world.new_document("pdf", "/queued.pdf");
  const std::int64_t next = world.new_document("pdf", "/next.pdf");
  struct Engine {
    std::mutex mutex;
    std::condition_variable_any changed;
    std::map<std::string, int> entered, stopped;
  };
  auto engine = std::make_shared<Engine>();
  Handlers h;
  h.parse_doc = parse_document::handler([engine](const std::string& path, std::stop_token stop) -> parser::ParseResult {
    std::unique_lock lock(engine->mutex);
    ++engine->entered[path];
    if (path == "/held.pdf") {
      engine->changed.wait(lock, stop, [] { return false; });
      ++engine->stopped[path];
      return tl::unexpected(std::string("stopped"));
    }
    return nlohmann::json{{"pages", 1}};  // no tree: the store fails, the job is done
  });
  Monitor monitor = Monitor::from(queue_.conn, h);
  monitor.set_poll_interval(50ms);
  for (auto id : held) ASSERT_TRUE(queue_.conn.push_blocking(ParseDoc{{7, 8, 70, id}, DocumentParseType::Create}));
  auto entered = [&](const std::string& path) {
    std::lock_guard lock(engine->mutex);
    return engine->entered[path];
  };
  enum class Step { Holding, Deleting, Done } step = Step::Holding;
  std::size_t asked = 0;
  const auto parse_ns = JobKind<ParseDoc>::name;
  ASSERT_TRUE(run_sync(run_until({monitor}, [&] {
    switch (step) {
      case Step::Holding:
        if (entered("/held.pdf") < static_cast<int>(slots)) return false;
        // Every slot is held: a job of a document deleted while it waits, and the next one.
        EXPECT_TRUE(queue_.conn.push_blocking(ParseDoc{{7, 8, 70, queued}, DocumentParseType::Create}));
        world.run("DELETE FROM knowledge_documents WHERE id = " + std::to_string(queued));
        EXPECT_TRUE(queue_.conn.push_blocking(ParseDoc{{7, 8, 70, next}, DocumentParseType::Create}));
        step = Step::Deleting;
        return false;
      case Step::Deleting: {
        std::string ids;
        for (auto id : held) ids += (ids.empty() ? "" : ",") + std::to_string(id);
        world.run("DELETE FROM knowledge_documents WHERE id IN (" + ids + ")");
        asked = running_jobs::stop_jobs_of_deleted_documents(seaorm_db::get_db());
        step = Step::Done;
        return false;
      }
      case Step::Done:
        return queue_.count(parse_ns, "Killed") == static_cast<int>(slots) + 1 && queue_.count(parse_ns, "Done") == 1;
    }
    return false;
  })));
  EXPECT_EQ(asked, slots);
  std::lock_guard lock(engine->mutex);
  EXPECT_EQ(engine->entered["/held.pdf"], static_cast<int>(slots));  // stopped, not run again
  EXPECT_EQ(engine->stopped["/held.pdf"], static_cast<int>(slots));
  EXPECT_EQ(engine->entered["/queued.pdf"], 0);
  EXPECT_EQ(engine->entered["/next.pdf"], 1);
  EXPECT_TRUE(running_jobs::running_documents().empty());
  EXPECT_EQ(world.status(next).rfind("failed|Failed to get file content.", 0), 0u) << world.status(next);
}

INSTANTIATE_TEST_SUITE_P(Storage, MonitorBothBackends, ::testing::Values("postgres", "redis"),
                         [](const auto& info) { return info.param; });

// The queue on a Redis that keeps no append-only file loses every job it held when the
// server crashes. The running monitor sees the server's new start and gives the
// documents left without a job theirs at once: a stored file's its parse job, while a
// pasted text, which only its lost job held, fails saying its job was lost, not that it
// was never queued. The job this monitor still runs is not queued a second time.
TEST(MonitorOnRedis, DocumentsWhoseJobsACrashedQueueLostGetThemWithoutARestart) {
  auto& world = pipeline_job_test::DocumentsWorld::get();
  test_support::RedisServer own;
  auto conn = open_apalis(own.url(), std::nullopt).value();
  const std::int64_t running = world.new_document("pdf", "/nowhere/running.pdf");
  const std::int64_t file = world.new_document("pdf", "/nowhere/file.pdf");
  const std::int64_t text = world.new_text_document();
  ASSERT_TRUE(conn.push_blocking(ParseDoc{{7, 8, 70, running}, DocumentParseType::Create}));
  ASSERT_TRUE(conn.push_blocking(TextChunk{70, text, 8, 7, chunk::text::TextSource{"t", "pasted words", {}, {}},
                                           chunk_splitter::ChunkSplitterType::TokenChunker, false}));
  std::mutex mutex;
  std::map<std::int64_t, int> runs;
  const auto runs_of = [&](std::int64_t id) {
    std::lock_guard lock(mutex);
    return runs[id];
  };
  Handlers h;  // no text worker: the text's job waits in the queue
  h.parse_doc = [&](ParseDoc p, ApalisConn) -> asio::awaitable<JobResult> {
    const std::int64_t id = p.identity.knowledge_document_id;
    {
      std::lock_guard lock(mutex);
      ++runs[id];
    }
    while (id == running) co_await pause(20ms);  // held until the monitor stops
    co_return JobResult{};
  };
  Monitor monitor = Monitor::from(conn, h);
  monitor.set_poll_interval(100ms);
  bool crashed = false;
  const auto settled = [&] {
    if (!crashed) {
      if (runs_of(running) == 0) return false;
      own.stop();  // as a crash ends it: nothing kept
      own.start();
      crashed = true;
      return false;
    }
    // The text is the last the pass looks at: by then every job it queues is pushed.
    return world.status(text).starts_with("failed") && runs_of(file) == 1;
  };
  ASSERT_TRUE(run_sync(run_until({monitor}, settled))) << world.status(text) << ", file runs " << runs_of(file);
  EXPECT_EQ(world.status(text),
            "failed|The text's job was lost before it ran (the program or its job queue stopped); add the web page "
            "or text again.");
  EXPECT_EQ(runs_of(running), 1);
  EXPECT_FALSE(conn.parse_queued_for(running).value());
}

TEST(MonitorTimeout, AnExpiredDeliveryLeavesItsDocumentFailed) {
  auto& world = pipeline_job_test::DocumentsWorld::get();
  Queue queue = postgres_queue();
  const std::int64_t doc = world.new_document("pdf", "/nowhere.pdf");
  std::atomic<int> runs{0};
  Handlers h;
  h.parse_doc = [&](ParseDoc, ApalisConn) -> asio::awaitable<JobResult> {
    ++runs;
    co_await pause(std::chrono::hours(1));  // hangs until cancelled
    co_return JobResult{};
  };
  Monitor monitor = Monitor::from(queue.conn, h);
  monitor.set_timeout("parse-doc", 300ms);
  ASSERT_TRUE(queue.conn.push_blocking(ParseDoc{{7, 8, 70, doc}, DocumentParseType::Create}));
  ASSERT_TRUE(run_sync(run_until({monitor}, [&] { return queue.count(JobKind<ParseDoc>::name, "Failed") == 1; })));
  EXPECT_EQ(runs, 1);  // a time-out is not retried
  EXPECT_EQ(world.status(doc), "failed|Job timed out after 0 s");
}

// A model server that stays down past the worker's retry count: its document stays
// processing, naming the cause, while runs again come within the patience, and is
// completed once the server is back; one whose patience runs out ends failed with the
// last cause, not with a status its handler left.
TEST(MonitorRetries, APassingFailureIsRunAgainWithinThePatienceAndItsDocumentStaysProcessing) {
  auto& world = pipeline_job_test::DocumentsWorld::get();
  Queue queue = postgres_queue();
  const std::int64_t back = world.new_document("pdf", "/back.pdf");
  const std::int64_t gone = world.new_document("pdf", "/gone.pdf");
  std::map<std::int64_t, std::vector<std::string>> seen;  // the status at each run's start
  constexpr int kDownFor = 9;                              // runs, past the 3 retries of chunk-doc
  Handlers h;
  h.chunk_doc = [&](ChunkDoc p) -> asio::awaitable<JobResult> {
    const std::int64_t id = p.identity.knowledge_document_id;
    auto& runs = seen[id];
    runs.push_back(world.status(id));
    if (id == gone || static_cast<int>(runs.size()) <= kDownFor) {
      std::string cause = "embedding server refused the connection";
      auto error = co_await handle_unexpected_error(id, std::move(cause), true);
      co_return tl::unexpected(std::move(error));
    }
    world.run("UPDATE knowledge_documents SET status = 'completed', status_message = NULL WHERE id = " +
              std::to_string(id));
    co_return JobResult{};
  };
  Monitor monitor = Monitor::from(queue.conn, h);
  RetryBackoff backoff{1ms, 4ms};
  backoff.patience = std::chrono::hours(1);
  monitor.set_retry_backoff(backoff);
  ASSERT_TRUE(queue.conn.push_blocking(ChunkDoc{{7, 8, 70, back}, DocumentParseType::Create}));
  const auto ns = JobKind<ChunkDoc>::name;
  ASSERT_TRUE(run_sync(run_until({monitor}, [&] { return queue.count(ns, "Done") == 1; })));
  ASSERT_EQ(seen[back].size(), static_cast<std::size_t>(kDownFor + 1));
  for (std::size_t run = 1; run < seen[back].size(); ++run)
    EXPECT_EQ(seen[back][run], "processing|Trying again: embedding server refused the connection") << run;
  EXPECT_EQ(world.status(back), "completed|");

  Monitor impatient = Monitor::from(queue.conn, h);
  backoff.patience = 0ms;  // only the retry count
  impatient.set_retry_backoff(backoff);
  ASSERT_TRUE(queue.conn.push_blocking(ChunkDoc{{7, 8, 70, gone}, DocumentParseType::Create}));
  ASSERT_TRUE(run_sync(run_until({impatient}, [&] { return queue.count(ns, "Killed") == 1; })));
  EXPECT_EQ(seen[gone].size(), 4u);
  EXPECT_EQ(world.status(gone), "failed|embedding server refused the connection");
}

// The queue's database goes away as a job ends, so that its end cannot be recorded; once
// the database is back the same running monitor takes the job up: one that failed (its
// rows and its document's status as unwritten as its end) runs again and completes its
// document, one that was done is recorded done without running again.
TEST(MonitorRecords, AnEndTheDatabaseDidNotTakeIsTakenUpWhenItIsBack) {
  auto& world = pipeline_job_test::DocumentsWorld::get();
  struct Case {
    const char* name;
    bool first_run_fails;
    int runs;
  };
  for (const Case c : {Case{"a failed run runs again", true, 2}, Case{"a done run is recorded done", false, 1}}) {
    SCOPED_TRACE(c.name);
    test_support::PgCluster own;
    auto conn = open_apalis(std::nullopt, own.create_database("queue")).value();
    const std::int64_t doc = world.new_document("pdf", "/away.pdf");
    const auto set_status = [&](const std::string& status) {
      world.run("UPDATE knowledge_documents SET status = '" + status + "' WHERE id = " + std::to_string(doc));
    };
    std::atomic<int> runs{0};
    std::atomic<bool> away{false};
    Handlers h;
    h.chunk_doc = [&](ChunkDoc) -> asio::awaitable<JobResult> {
      if (++runs > 1) {
        set_status("completed");
        co_return JobResult{};
      }
      set_status(c.first_run_fails ? "processing" : "completed");
      auto go_away = [&] { own.stop_server(); };
      co_await blocking::run(go_away);
      away = true;
      if (c.first_run_fails) co_return tl::unexpected(JobError::failed("could not write the rows"));
      co_return JobResult{};
    };
    Monitor monitor = Monitor::from(conn, h);
    monitor.set_retry_backoff(RetryBackoff{10ms, 100ms});
    monitor.set_poll_interval(50ms);
    test_support::LogCapture log;
    ASSERT_TRUE(conn.push_blocking(ChunkDoc{{7, 8, 70, doc}, DocumentParseType::Create}));
    bool back = false;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    EXPECT_TRUE(run_sync(run_until({monitor}, [&] {
      if (std::chrono::steady_clock::now() > deadline) return true;
      if (!back) {
        const auto m = log.messages();
        if (away && std::any_of(m.begin(), m.end(), [](const std::string& line) {
              return line.find("could not record the end of 1 jobs") != line.npos;
            })) {
          own.start_server();
          back = true;
        }
        return false;
      }
      return own.query_one("SELECT status FROM apalis_jobs", "queue") == "Done" && runs == c.runs;
    })));
    ASSERT_TRUE(back);
    EXPECT_EQ(own.query_one("SELECT status FROM apalis_jobs", "queue"), "Done");
    EXPECT_EQ(runs, c.runs);
    EXPECT_EQ(world.status(doc), "completed|");
  }
}

// Each job's first run waits for the others', so that their ends are written together.
struct FirstRunsTogether {
  explicit FirstRunsTogether(int jobs) : jobs(jobs) {}
  int jobs;
  std::mutex mutex;
  std::map<std::int64_t, int> runs;
  std::atomic<int> first_runs{0};
  asio::awaitable<void> enter(std::int64_t id) {
    int run = 0;
    {
      std::lock_guard lock(mutex);
      run = ++runs[id];
    }
    if (run > 1) co_return;
    ++first_runs;
    while (first_runs < jobs) co_await pause(2ms);
  }
  int of(std::int64_t id) {
    std::lock_guard lock(mutex);
    return runs[id];
  }
};

// The queue's database refuses the end of one job (a rule of its own: here a trigger). That
// job runs no more often than its attempts allow, a failing one its first run and its
// retries and a done one once, and the ends written with it in one statement are recorded
// as they came.
TEST(MonitorRecords, AnEndTheDatabaseRefusesCostsItsJobNoMoreRunsThanItsAttempts) {
  pipeline_job_test::DocumentsWorld::get();
  struct Case {
    const char* name;
    bool refused_end_done;
    int runs;
    const char* recorded_attempts;
  };
  for (const Case c : {Case{"a failing job", false, 4, "3"}, Case{"a done job", true, 1, "0"}}) {
    SCOPED_TRACE(c.name);
    const std::string url = test_support::PgCluster::shared().create_database();
    const std::string db = url.substr(url.rfind('/') + 1);
    auto conn = open_apalis(std::nullopt, url).value();
    const auto one = [&](const std::string& sql) { return test_support::PgCluster::shared().query_one(sql, db); };
    one("CREATE FUNCTION refuse_end() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
        "RAISE EXCEPTION 'this end is not taken'; END $$");
    one("CREATE TRIGGER refuse_end BEFORE UPDATE ON apalis_jobs FOR EACH ROW WHEN (NEW.status NOT IN ('Pending', "
        "'Running') AND (NEW.payload->>'doc_id')::bigint = 1) EXECUTE FUNCTION refuse_end()");
    constexpr int kJobs = 6;  // within the text worker's slots
    FirstRunsTogether together(kJobs);
    Handlers h;
    h.chunk_text = [&](TextChunk p) -> asio::awaitable<JobResult> {
      co_await together.enter(p.doc_id);
      if (p.doc_id == 1 && c.refused_end_done) co_return JobResult{};
      co_return tl::unexpected(JobError::failed("the text cannot be chunked"));
    };
    Monitor monitor = Monitor::from(conn, h);
    monitor.set_retry_backoff(RetryBackoff{5ms, 20ms});
    for (std::int64_t doc = 1; doc <= kJobs; ++doc)
      ASSERT_TRUE(conn.push_blocking(
          TextChunk{1, doc, 1, 1, chunk::text::TextSource{}, chunk_splitter::ChunkSplitterType::TokenChunker, false}));
    std::optional<std::chrono::steady_clock::time_point> settled;
    ASSERT_TRUE(run_sync(run_until({monitor}, [&] {
      if (!settled && together.of(1) >= c.runs &&
          one("SELECT count(*) FROM apalis_jobs WHERE status = 'Failed' AND payload->>'doc_id' <> '1'") == "5")
        settled = std::chrono::steady_clock::now();
      // Long enough for many runs again at these pauses.
      return settled && std::chrono::steady_clock::now() - *settled > 1500ms;
    })));
    EXPECT_EQ(together.of(1), c.runs);
    for (std::int64_t doc = 2; doc <= kJobs; ++doc) EXPECT_EQ(together.of(doc), 1) << doc;
    EXPECT_EQ(one("SELECT status || ' ' || attempts FROM apalis_jobs WHERE payload->>'doc_id' = '1'"),
              std::string("Running ") + c.recorded_attempts);
    EXPECT_EQ(one("SELECT string_agg(DISTINCT last_error, ',') FROM apalis_jobs WHERE payload->>'doc_id' <> '1'"),
              "the text cannot be chunked");
  }
}

// A failure whose text the database cannot hold as it stands (a model server's message
// holding a NUL, bytes that are no UTF-8, an exception's text): it is stored with those
// characters replaced, as the job's last error and as its document's message, and the
// job runs once.
TEST(MonitorRecords, AnOutsideTextIsStoredAsTheDatabaseCanHoldIt) {
  auto& world = pipeline_job_test::DocumentsWorld::get();
  Queue queue = postgres_queue();
  struct Case {
    const char* name;
    std::string text;
    bool thrown;
    std::string stored;
  };
  const Case cases[] = {
      {"a NUL", std::string("embedding server: 400 input \0 refused", 37), false,
       "embedding server: 400 input \xEF\xBF\xBD refused"},
      {"no UTF-8", "embedding server: 400 caf\xC3( refused", false,
       "embedding server: 400 caf\xEF\xBF\xBD( refused"},
      {"an exception's text", "the reader threw at \xFF\xFE", true, "the reader threw at \xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  std::map<std::int64_t, const Case*> of;
  for (const auto& c : cases) of[world.new_document("pdf", "/outside.pdf")] = &c;
  std::map<std::int64_t, int> runs;
  Handlers h;
  h.chunk_doc = [&](ChunkDoc p) -> asio::awaitable<JobResult> {
    const std::int64_t id = p.identity.knowledge_document_id;
    ++runs[id];
    const Case& c = *of.at(id);
    if (c.thrown) throw std::runtime_error(c.text);
    auto error = co_await handle_unexpected_error(id, c.text, false);
    co_return tl::unexpected(std::move(error));
  };
  Monitor monitor = Monitor::from(queue.conn, h);
  monitor.set_retry_backoff(RetryBackoff{5ms, 20ms});
  for (const auto& [doc, c] : of) ASSERT_TRUE(queue.conn.push_blocking(ChunkDoc{{7, 8, 70, doc}, DocumentParseType::Create}));
  const auto ns = JobKind<ChunkDoc>::name;
  ASSERT_TRUE(run_sync(run_until({monitor}, [&] { return queue.count(ns, "Failed") == 3; })));
  for (const auto& [doc, c] : of) {
    SCOPED_TRACE(c->name);
    EXPECT_EQ(runs[doc], 1);
    EXPECT_EQ(test_support::PgCluster::shared().query_one(
                  "SELECT last_error FROM apalis_jobs WHERE (payload->'identity'->>'knowledge_document_id')::bigint = " +
                      std::to_string(doc),
                  queue.database),
              c->stored);
    if (!c->thrown) EXPECT_EQ(world.status(doc), "failed|" + c->stored);
  }
}

// The queue's database drops the session that records a done job's end, and the monitor
// stops before its pause for writing it again is over: the end is offered once more as
// the monitor stops, so that the next start does not run the job again.
TEST(MonitorRecords, AnEndNotYetRecordedIsOfferedOnceMoreAsTheMonitorStops) {
  pipeline_job_test::DocumentsWorld::get();
  const std::string url = test_support::PgCluster::shared().create_database();
  const std::string db = url.substr(url.rfind('/') + 1);
  auto conn = open_apalis(std::nullopt, url).value();
  const auto one = [&](const std::string& sql) { return test_support::PgCluster::shared().query_one(sql, db); };
  one("CREATE SEQUENCE drops");
  one("CREATE FUNCTION drop_session_once() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "IF nextval('drops') = 1 THEN PERFORM pg_terminate_backend(pg_backend_pid()); END IF; RETURN NEW; END $$");
  one("CREATE TRIGGER drop_on_done BEFORE UPDATE ON apalis_jobs FOR EACH ROW WHEN (NEW.status = 'Done') "
      "EXECUTE FUNCTION drop_session_once()");
  std::atomic<int> runs{0};
  Handlers h;
  h.chunk_doc = [&](ChunkDoc) -> asio::awaitable<JobResult> {
    ++runs;
    co_return JobResult{};
  };
  ASSERT_TRUE(conn.push_blocking(ChunkDoc{{7, 8, 70, 5}, DocumentParseType::Create}));
  {
    Monitor monitor = Monitor::from(conn, h);
    monitor.set_retry_backoff(RetryBackoff{std::chrono::minutes(1), std::chrono::minutes(1)});
    test_support::LogCapture log;
    ASSERT_TRUE(run_sync(run_until({monitor}, [&] {
      const auto m = log.messages();
      return std::any_of(m.begin(), m.end(), [](const std::string& line) {
        return line.find("could not record the end of 1 jobs") != line.npos;
      });
    })));
  }
  // The next start, once the stopped monitor's sessions are gone.
  test_support::wait_until(
      [&] { return one("SELECT count(*) FROM pg_stat_activity WHERE application_name LIKE 'apalis-%'") == "0"; }, 30s,
      10ms);
  Monitor next = Monitor::from(conn, h);
  next.set_poll_interval(50ms);
  const auto until = std::chrono::steady_clock::now() + 2s;
  ASSERT_TRUE(run_sync(run_until({next}, [&] { return std::chrono::steady_clock::now() > until; })));
  EXPECT_EQ(one("SELECT status FROM apalis_jobs"), "Done");
  EXPECT_EQ(runs, 1);
}

namespace {

// The child process of the restart test: a monitor whose handler never ends.
int run_child_worker(const char* url) {
  test_support::fill_config_environment();
  auto conn = open_apalis(std::nullopt, url);
  if (!conn) return 3;
  Handlers h;
  h.chunk_doc = [](ChunkDoc) -> asio::awaitable<JobResult> {
    co_await pause(std::chrono::hours(1));
    co_return JobResult{};
  };
  Monitor monitor = Monitor::from(*conn, h);
  (void)run_sync(monitor.run());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* url = std::getenv("PIPELINE_JOB_TEST_CHILD_QUEUE")) return run_child_worker(url);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

TEST(MonitorRestart, AJobHeldByAKilledWorkerProcessRunsAfterRestart) {
  pipeline_job_test::DocumentsWorld::get();
  const std::string url = test_support::PgCluster::shared().create_database();
  const std::string db = url.substr(url.rfind('/') + 1);
  auto conn = open_apalis(std::nullopt, url).value();
  ASSERT_TRUE(conn.push_blocking(ChunkDoc{{1, 1, 1, 5}, DocumentParseType::Create}));
  // The child's environment is made before the fork: the child of a process with threads
  // only makes system calls until its exec.
  std::string queue = "PIPELINE_JOB_TEST_CHILD_QUEUE=" + url;
  std::vector<char*> environment;
  for (char** e = environ; *e != nullptr; ++e) environment.push_back(*e);
  environment.push_back(queue.data());
  environment.push_back(nullptr);
  char child_name[] = "child";
  char* child_args[] = {child_name, nullptr};
  const pid_t child = ::fork();
  if (child == 0) {
    ::execve("/proc/self/exe", child_args, environment.data());
    ::_exit(127);
  }
  auto one = [&](const std::string& sql) { return test_support::PgCluster::shared().query_one(sql, db); };
  test_support::wait_until([&] { return one("SELECT count(*) FROM apalis_jobs WHERE status = 'Running'") == "1"; },
                           30s, 10ms);
  ASSERT_EQ(one("SELECT count(*) FROM apalis_jobs WHERE status = 'Running'"), "1");
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);

  std::atomic<int> runs{0};
  Handlers h;
  h.chunk_doc = [&](ChunkDoc) -> asio::awaitable<JobResult> {
    ++runs;
    co_return JobResult{};
  };
  // The killed process's session may linger a moment on the server: the restart waits for it.
  test_support::wait_until(
      [&] { return one("SELECT count(*) FROM pg_stat_activity WHERE application_name LIKE 'apalis-%'") == "0"; }, 30s,
      10ms);
  Monitor monitor = Monitor::from(conn, h);
  ASSERT_TRUE(run_sync(run_until({monitor}, [&] { return one("SELECT status FROM apalis_jobs") == "Done"; })));
  EXPECT_EQ(runs, 1);
}
