// Eight callers upload files through POST "/knowledge_documents/upload" while the real
// parse and chunk workers index them, and every 4 s a session of the program's database
// or of its job queue is ended by the server (pg_terminate_backend from a connection of
// its own, a session in the middle of a statement first). Every upload that was answered
// with its document ends completed, and no job runs more often than the attempts its
// queue records.
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "api_world.hpp"
#include "pipeline_job/monitor.hpp"
#include "pipeline_job/task/chunk/document.hpp"
#include "pipeline_job/task/parse_document.hpp"
#include "seaorm_db/connection.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/wait.hpp"

namespace api_test {
namespace {

using namespace std::chrono_literals;
const std::string kBoundary = "dropped-sessions-boundary";

std::string paper_pdf() {
  return test_support::read_file(std::string(std::getenv("VELMORA_SOURCE_DIR")) +
                                 "/libs/fendrel-sys/tests/fixtures/paper.pdf");
}

// Runs of each job kind's handler, by document.
struct Runs {
  std::mutex mutex;
  std::map<std::int64_t, int> parse, chunk;
  void count(std::map<std::int64_t, int>& of, std::int64_t id) {
    std::lock_guard lock(mutex);
    ++of[id];
  }
};

class UploadsWhileSessionsDrop : public IndexingApiWorld {
 protected:
  static void SetUpTestSuite() {
    IndexingApiWorld::SetUpTestSuite();
    files_ = new test_support::TempDir("dropped-sessions-uploads");
    conf::update_config([](conf::Config& c) {
      c.fendrel_resp_metadata_key = "fendrel";
      c.local_file_dir = files_->path().string();
    });
    // The workers reach the database through the process connection.
    migration::install();
    seaorm_db::connection::get_db_with_url(db_url_);
  }
  static void TearDownTestSuite() {
    delete files_;
    files_ = nullptr;
    IndexingApiWorld::TearDownTestSuite();
  }
  static Reply upload(const std::string& key, std::int64_t team, std::int64_t kb, const std::string& name,
                      const std::string& bytes) {
    const std::string params = json{{"team_id", std::to_string(team)},
                                    {"knowledge_base_id", std::to_string(kb)},
                                    {"document_purpose", {"knowledge_qa"}},
                                    {"tags", json::array()},
                                    {"upload_type", {{"type", "file"}}}}
                                   .dump();
    const std::string body = "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"params\"\r\n\r\n" + params +
                             "\r\n--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
                             name + "\"\r\nContent-Type: application/pdf\r\n\r\n" + bytes + "\r\n--" + kBoundary +
                             "--\r\n";
    return call(http::verb::post, "/knowledge_documents/upload", key, body,
                "multipart/form-data; boundary=" + kBoundary);
  }
  // Ends one session of the program's databases, one running a statement if there is one.
  static void end_a_session() {
    (void)test_support::PgCluster::shared().query_one(
        "SELECT pg_terminate_backend(pid) FROM (SELECT pid FROM pg_stat_activity WHERE datname IN ('" + db_name_ +
        "', '" + queue_name_ + "') AND pid <> pg_backend_pid() AND backend_type = 'client backend' "
        "ORDER BY state = 'active' DESC, random() LIMIT 1) s");
  }
  static inline test_support::TempDir* files_ = nullptr;
};

TEST_F(UploadsWhileSessionsDrop, EveryAcknowledgedDocumentEndsCompletedAndNoJobRunsPastItsAttempts) {
  auto queue = pipeline_job::open_apalis(std::nullopt, test_support::PgCluster::shared().url(queue_name_));
  ASSERT_TRUE(queue) << queue.error();
  Runs runs;
  auto parse = pipeline_job::task::parse_document::handler(
      [](const std::string& path, std::stop_token) -> parser::ParseResult { return tree_of("findings of " + path); });
  auto chunk = pipeline_job::task::chunk::document::handler();
  pipeline_job::Handlers handlers;
  handlers.parse_doc = [&](pipeline_job::task::ParseDoc job, pipeline_job::ApalisConn conn) {
    runs.count(runs.parse, job.identity.knowledge_document_id);
    return parse(std::move(job), std::move(conn));
  };
  handlers.chunk_doc = [&](pipeline_job::task::ChunkDoc job) {
    runs.count(runs.chunk, job.identity.knowledge_document_id);
    return chunk(std::move(job));
  };
  auto monitor = pipeline_job::Monitor::from(*queue, handlers);
  boost::asio::io_context io;
  boost::asio::co_spawn(io, monitor.run(), boost::asio::detached);
  std::vector<std::thread> runners;
  for (int i = 0; i < 4; ++i) runners.emplace_back([&io] { io.run(); });

  auto [owner, key] = member("dropped-sessions");
  const std::int64_t team = default_team(owner);
  const std::int64_t kb = add_base(team, owner);
  const std::string pdf = paper_pdf();
  constexpr int kUploaders = 8;
  constexpr auto kUploading = 36s;
  std::mutex mutex;
  std::set<std::int64_t> acknowledged;
  std::atomic<int> refused{0};
  std::atomic<bool> uploading{true};
  std::vector<std::thread> uploaders;
  for (int u = 0; u < kUploaders; ++u)
    uploaders.emplace_back([&, u] {
      for (int n = 0; uploading; ++n) {
        // Bytes of their own, so that no upload is another's duplicate.
        const std::string name = "u" + std::to_string(u) + "-" + std::to_string(n) + ".pdf";
        auto r = upload(key, team, kb, name, pdf + "\n%" + name + "\n");
        const json reply = r.j();
        if (r.status == 200u && reply.contains("data") && reply["data"].is_object() &&
            reply["data"].value("id", "") != "") {
          std::lock_guard lock(mutex);
          acknowledged.insert(std::stoll(reply["data"]["id"].get<std::string>()));
        } else {
          ++refused;
        }
        // A caller's pace; the round ends as soon as uploading stops.
        test_support::wait_until([&] { return !uploading.load(); }, 250ms, 50ms);
      }
    });
  int ended = 0;
  for (auto until = std::chrono::steady_clock::now() + kUploading; std::chrono::steady_clock::now() < until;) {
    // A session ended every 4 s, the last one as the time is up.
    test_support::wait_until([&] { return std::chrono::steady_clock::now() >= until; }, 4s, 100ms);
    end_a_session();
    ++ended;
  }
  uploading = false;
  for (auto& t : uploaders) t.join();
  ASSERT_GT(acknowledged.size(), 100u) << refused << " uploads refused";

  const auto unfinished = [&] {
    std::string ids;
    for (const auto id : acknowledged) ids += (ids.empty() ? "" : ",") + std::to_string(id);
    return sql("SELECT coalesce(string_agg(id || ' ' || status || ' ' || coalesce(status_message, ''), E'\\n'), '') "
               "FROM knowledge_documents WHERE id IN (" +
               ids + ") AND status <> 'completed'");
  };
  // The jobs' ends too: one whose write a dropped session refused is written again after a pause.
  const auto jobs_left = [&] { return queue_sql("SELECT count(*) FROM apalis_jobs WHERE status <> 'Done'"); };
  // Until drained, or until no job has ended for a minute: a busy machine drains slowly
  // but steadily, so the bound is on a stall, the whole drain only on a generous one.
  std::string ends_seen;
  auto last_end = std::chrono::steady_clock::now();
  test_support::wait_until(
      [&] {
        if (unfinished().empty() && jobs_left() == "0") return true;
        const std::string ends = queue_sql("SELECT count(*) FROM apalis_jobs WHERE status = 'Done'");
        const auto now = std::chrono::steady_clock::now();
        if (ends != ends_seen) {
          ends_seen = ends;
          last_end = now;
        }
        return now - last_end > std::chrono::minutes(1);
      },
      std::chrono::minutes(15), 200ms);
  EXPECT_EQ(unfinished(), "") << ended << " sessions ended";

  // The runs each document's jobs had, as their queue records them.
  const auto recorded = [&](const char* kind) {
    std::map<std::int64_t, int> out;
    const std::string rows = queue_sql(
        "SELECT coalesce(string_agg((payload->'identity'->>'knowledge_document_id') || ' ' || attempts || ' ' || "
        "status, E'\\n'), '') FROM apalis_jobs WHERE job_type LIKE '%" +
        std::string(kind) + "'");
    std::istringstream lines(rows);
    std::int64_t id = 0;
    int attempts = 0;
    std::string status;
    while (lines >> id >> attempts >> status) {
      EXPECT_EQ(status, "Done") << kind << " of document " << id;
      out[id] += attempts;
    }
    return out;
  };
  const auto table = pipeline_job::Monitor::worker_table(1);
  const struct {
    const char* kind;
    std::map<std::int64_t, int>& ran;
    int runs_allowed;
  } kinds[] = {{"ParseDoc", runs.parse, table[0].retries + 1}, {"ChunkDoc", runs.chunk, table[1].retries + 1}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.kind);
    const auto attempts = recorded(k.kind);
    std::lock_guard lock(runs.mutex);
    for (const auto& [id, ran] : k.ran) {
      EXPECT_LE(ran, attempts.count(id) ? attempts.at(id) : 0) << "document " << id;
      EXPECT_LE(ran, k.runs_allowed) << "document " << id;
    }
  }

  boost::asio::co_spawn(io, monitor.stop(), boost::asio::detached);
  for (auto& t : runners) t.join();
}

}  // namespace
}  // namespace api_test
