// Folder watching end to end: a throwaway database with its job queue, the real vector
// server, inotify on temporary folders.
#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "conf/config.hpp"
#include "local_sync/folder_sync.hpp"
#include "migration/migrator.hpp"
#include "seaorm_db/connection.hpp"
#include "test_support/config_env.hpp"
#include "test_support/files.hpp"
#include "test_support/local_sync.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/pg_cluster.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/vector_server.hpp"
#include "test_support/wait.hpp"
#include "vector_db/chunk_point.hpp"
#include "vector_db/qdrant.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::write_file;

constexpr const char* kCollection = "chunks";
constexpr auto kDebounce = 200ms;

class FolderSync : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    vectors_ = new test_support::VectorServer();
    const std::string url = test_support::PgCluster::shared().create_database();
    db_ = url.substr(url.rfind('/') + 1);
    const std::string queue_url = test_support::PgCluster::shared().create_database();
    queue_db_ = queue_url.substr(queue_url.rfind('/') + 1);
    auto set = [](const char* k, const std::string& v) { ::setenv(k, v.c_str(), 1); };
    set("DATABASE_URL", url);
    set("QDRANT_URL", vectors_->url());
    set("QDRANT_API_KEY", "");
    set("QDRANT_CHUNK_COLLECTION_NAME", kCollection);
    set("DUNMARSH_FILE", ".dunmarsh");
    set("SYNC_LOCK_FILE", ".sync.lock");
    set("KNOWLEDGE_BASE_SCAN_INTERVAL", "1");
    set("SYNC_INTERVAL", "3600");
    test_support::fill_config_environment();
    migration::install();
    (void)seaorm_db::get_db();
    ASSERT_TRUE(vectors_->client().create_doc_collection(kCollection, 8, 100));
    auto conn = pipeline_job::open_apalis(std::nullopt, queue_url);
    ASSERT_TRUE(conn) << conn.error();
    queue_ = new pipeline_job::ApalisConn(*conn);
    sql("INSERT INTO users (id, name) VALUES (7, 'owner'); "
        "INSERT INTO teams (id, name, created_by_user_id) VALUES (8, 'team', 7)");
  }
  static void TearDownTestSuite() {
    delete queue_;
    delete vectors_;
  }
  static std::string sql(const std::string& q) { return test_support::PgCluster::shared().query_one(q, db_); }
  static std::string jobs(const std::string& path) {
    return test_support::PgCluster::shared().query_one(
        "SELECT count(*) FROM apalis_jobs WHERE job_type = 'pipeline_job::task::SyncFolderIdentity' AND "
        "payload->>'folder_path' = '" +
            path + "' AND payload->>'user_id' = '7' AND payload->>'team_id' = '8'",
        queue_db_);
  }
  static bool wait_until(const std::function<bool()>& done) { return test_support::wait_until(done, 20s); }
  static void add_point(std::int64_t document, std::int64_t kb) {
    auto payload = vector_db::to_payload({{"team_id", 8},
                                          {"knowledge_base_id", kb},
                                          {"user_id", 7},
                                          {"document_id", document},
                                          {"chunk_index", 0},
                                          {"text", "t"},
                                          {"file_name", "f"},
                                          {"section_name", ""},
                                          {"purposes", {"knowledge_qa"}}});
    ASSERT_TRUE(vectors_->client().insert_points(
        kCollection, {vector_db::make_chunk_point(vector_db::new_point_uuid(), *payload, std::vector<float>(8, 0.5f),
                                                  {{1}, {1.0f}})}));
  }
  static std::uint64_t points_of(std::int64_t document) {
    auto filter = vector_db::integer_should_filter("document_id", {document});
    return *vectors_->client().count(kCollection, &filter);
  }

  static inline test_support::VectorServer* vectors_ = nullptr;
  static inline std::string db_, queue_db_;
  static inline pipeline_job::ApalisConn* queue_ = nullptr;
  test_support::TempDir dir_{"local-sync"};
};

TEST_F(FolderSync, RootsAreCleanedSyncedWatchedAndDropped) {
  const std::string root = fs::canonical(dir_.path()).string() + "/papers";
  fs::create_directories(root + "/sub");
  write_file(root + "/.sync.lock", "");  // left by a run of an earlier process
  sql("INSERT INTO knowledge_base (id, team_id, name, created_by_user_id, hash, is_folder, source_path) VALUES "
      "(500, 8, 'papers', 7, 'h500', true, '" +
      root +
      "'); "
      "INSERT INTO knowledge_base (id, team_id, name, created_by_user_id, hash, is_folder, source_path, parent_id, root_id) "
      "VALUES (501, 8, 'sub', 7, 'h501', true, '" +
      root +
      "/sub', 500, 500); "
      "INSERT INTO knowledge_documents (id, knowledge_base_id, title, source_type, doc_type, splitter_name, "
      "created_by_user_id, status) VALUES (900, 501, 'bad.pdf', 'file_upload', 'pdf', 'token', 7, 'failed'), "
      "(901, 501, 'good.pdf', 'file_upload', 'pdf', 'token', 7, 'completed')");
  add_point(900, 501);
  add_point(901, 501);

  test_support::LogCapture log(100000);
  auto logged = [&](const std::string& message, std::size_t times = 1) {
    return wait_until([&] {
      auto m = log.messages();
      return static_cast<std::size_t>(std::count(m.begin(), m.end(), message)) >= times;
    });
  };
  test_support::RunningLocalSync sync(*queue_, {kDebounce});

  ASSERT_TRUE(wait_until([&] { return jobs(root) == "1"; }));
  EXPECT_FALSE(fs::exists(root + "/.sync.lock"));
  // A failed document stays as it is, id and points: the sync retries its file.
  EXPECT_EQ(sql("SELECT string_agg(id::text || ':' || status, ',' ORDER BY id) FROM knowledge_documents"),
            "900:failed,901:completed");
  EXPECT_EQ(points_of(900), 1u);
  EXPECT_EQ(points_of(901), 1u);
  EXPECT_EQ(jobs(root + "/sub"), "0");  // sub-folders belong to their root's job
  // A folder whose lock came after the start is held by a sync of this run (its first,
  // queued at the base's creation): it stays.
  const std::string created = fs::canonical(dir_.path()).string() + "/created";
  fs::create_directories(created);
  write_file(created + "/.sync.lock", "");
  sql("INSERT INTO knowledge_base (id, team_id, name, created_by_user_id, hash, is_folder, source_path) VALUES "
      "(510, 8, 'created', 7, 'h510', true, '" + created + "')");
  ASSERT_TRUE(wait_until([&] { return jobs(created) == "1"; }));
  EXPECT_TRUE(fs::exists(created + "/.sync.lock"));
  fs::remove(created + "/.sync.lock");

  // Marker, lock and unsupported files queue nothing; a document below a sub-folder
  // queues its root's job.
  write_file(root + "/.dunmarsh", "{}");
  write_file(root + "/sub/.dunmarsh", "{}");
  write_file(root + "/notes.xyz", "?");
  ASSERT_TRUE(logged("Ignoring event for .sync.lock, .dunmarsh, or unsupported file", 3));
  EXPECT_EQ(jobs(root), "1");
  write_file(root + "/sub/new.pdf", "%PDF");
  ASSERT_TRUE(wait_until([&] { return jobs(root) == "2"; }));
  // A sync holding the folder: changes meanwhile queue one more sync once it ends.
  write_file(root + "/.sync.lock", "");
  write_file(root + "/other.pdf", "%PDF-2");
  write_file(root + "/another.pdf", "%PDF-2b");
  ASSERT_TRUE(logged("Sync already in progress for path: " + root + ", skipping"));
  EXPECT_EQ(jobs(root), "2");
  fs::remove(root + "/.sync.lock");
  ASSERT_TRUE(logged("Queueing the sync held back for path: " + root));
  ASSERT_TRUE(wait_until([&] { return jobs(root) == "3"; }));

  // Ten changes queue ten jobs at once, not one per folder and the rest at the next poll.
  const int before = std::stoi(jobs(root));
  for (int i = 0; i < 10; ++i) write_file(root + "/burst" + std::to_string(i) + ".pdf", "%PDF-" + std::to_string(i));
  ASSERT_TRUE(wait_until([&] { return std::stoi(jobs(root)) >= before + 10; }));
  ASSERT_TRUE(logged("Successfully sent sync task for path: " + root, static_cast<std::size_t>(before + 10)));
  EXPECT_EQ(std::stoi(jobs(root)), before + 10);
  // The monitor hands each poll to the processor over its bounded channel.
  for (const std::string line :
       {"Creating channel for root knowledge base communication", "Created channel with buffer size 100",
        "Spawning database monitor thread", "Database monitor thread started",
        "Spawning root knowledge base processor thread",
        "Root knowledge base processor thread started - Initializing components",
        "File system monitor initialized successfully", "Entering main processing loop",
        "Processing knowledge base changes", "Successfully sent root knowledge bases to main thread",
        "Starting initial sync process for 1 root knowledge bases", "Queuing sync task after lock removal",
        "Initializing message queue for sync task"}) {
    EXPECT_TRUE(logged(line)) << line;
  }

  // The row gone: its watch ends.
  sql("DELETE FROM knowledge_base WHERE id = 500");
  ASSERT_TRUE(logged("Stopped watching path: " + root));
  write_file(root + "/late.pdf", "%PDF-3");
  // No job comes of it for well past the debounce: a job that did would end the wait.
  EXPECT_FALSE(test_support::wait_until([&] { return std::stoi(jobs(root)) != before + 10; }, kDebounce * 8));
  EXPECT_EQ(std::stoi(jobs(root)), before + 10);

  EXPECT_TRUE(sync.stop(30s));
}

// A folder's base handed over as it is created (as the API does) is watched from then
// on: a file added a moment after its first sync is synced at once, long before the
// service's next scan of the bases; the scan that comes next keeps it.
TEST_F(FolderSync, ACreatedFolderIsWatchedFromItsCreation) {
  const std::int64_t interval = conf::config()->knowledge_base_scan_interval;
  conf::update_config([](conf::Config& c) { c.knowledge_base_scan_interval = 3600; });
  test_support::LogCapture log(100000);
  test_support::RunningLocalSync sync(*queue_, {kDebounce});
  // Its first scan is behind it: the next is an hour away.
  ASSERT_TRUE(wait_until([&] {
    auto m = log.messages();
    return std::count(m.begin(), m.end(), "Processing knowledge base changes") >= 1;
  }));
  const std::string folder = fs::canonical(dir_.path()).string() + "/new-folder";
  fs::create_directories(folder);
  sql("INSERT INTO knowledge_base (id, team_id, name, created_by_user_id, hash, is_folder, source_path) VALUES "
      "(530, 8, 'new-folder', 7, 'h530', true, '" + folder + "')");
  sync.add_folder({530, "new-folder", 7, 8, folder});
  // The service queues the first sync once the watch is set up, and the folder was made
  // before it: a file written from here on is the watch's one change to report.
  ASSERT_TRUE(wait_until([&] { return jobs(folder) == "1"; }));
  write_file(folder + "/added.pdf", "%PDF-added");
  EXPECT_TRUE(test_support::wait_until([&] { return jobs(folder) == "2"; }, kDebounce * 15));
  // Handed over twice, or found by a scan as well: still one watch and one first sync.
  sync.add_folder({530, "new-folder", 7, 8, folder});
  write_file(folder + "/again.pdf", "%PDF-again");
  EXPECT_TRUE(test_support::wait_until([&] { return jobs(folder) == "3"; }, kDebounce * 15));
  EXPECT_FALSE(test_support::wait_until([&] { return jobs(folder) != "3"; }, kDebounce * 5));
  EXPECT_TRUE(sync.stop(30s));
  conf::update_config([interval](conf::Config& c) { c.knowledge_base_scan_interval = interval; });
  sql("DELETE FROM knowledge_base WHERE id = 530");
}

TEST(FolderSyncEvents, Relevance) {
  test_support::fill_config_environment();
  conf::update_config([](conf::Config& c) {
    c.dunmarsh_file = ".dunmarsh";
    c.sync_lock_file = ".sync.lock";
  });
  test_support::TempDir dir("relevance");
  const std::string d = dir.path().string();
  write_file(d + "/a.pdf", "x");
  write_file(d + "/b.xyz", "x");
  using fs_watch::Event;
  using fs_watch::EventKind;
  struct Case {
    std::vector<std::string> paths;
    bool relevant;
  };
  const std::vector<Case> cases = {
      {{d + "/.sync.lock"}, false},
      {{d + "/sub/.dunmarsh"}, false},
      {{d + "/sub/.dunmarsh.tmp-Ab12Cd"}, false},  // a marker's rewrite in progress
      {{d + "/b.xyz"}, false},
      {{d + "/a.pdf"}, true},
      {{d + "/gone.xyz"}, true},
      {{d}, true},
      {{d + "/.sync.lock", d + "/a.pdf"}, true},
      {{}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(local_sync::is_relevant(Event{EventKind::ModifyData, c.paths}), c.relevant) << c.paths.size();
  }
}

}  // namespace
