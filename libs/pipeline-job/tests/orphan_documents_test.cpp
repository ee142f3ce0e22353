// Documents an earlier run of the program left "pending" or "processing" with no job:
// at start each gets its job again (a parse for a stored file, a text job for a stored
// text), one whose text was never stored fails with the reason, and documents that have
// a job, are finished, or were written by this run are left alone.
#include <algorithm>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "documents_world.hpp"
#include "pipeline_job/apalis.hpp"
#include "pipeline_job/task/orphan_documents.hpp"
#include "seaorm_db/pool.hpp"
#include "test_support/redis_server.hpp"
#include "test_support/wait.hpp"

namespace {

using namespace pipeline_job;
using pipeline_job_test::DocumentsWorld;

template <class P>
std::vector<P> live(const ApalisConn& conn) {
  std::vector<P> out;
  auto payloads = conn.backend()->live_payloads(task::JobKind<P>::name);
  EXPECT_TRUE(payloads) << payloads.error();
  if (payloads)
    for (const auto& text : *payloads)
      if (auto job = task::JobKind<P>::read(text)) out.push_back(*job);
  return out;
}

// The documents a test writes, with the ids the database gives them; they go when the
// test ends, so that a later run against the same database never meets them left behind.
class TestDocuments {
 public:
  explicit TestDocuments(DocumentsWorld& world) : world_(world) {}
  TestDocuments(const TestDocuments&) = delete;
  TestDocuments& operator=(const TestDocuments&) = delete;
  ~TestDocuments() {
    for (const auto id : ids_) world_.run("DELETE FROM knowledge_documents WHERE id = " + std::to_string(id));
  }

  // `columns` and their `values`, as SQL.
  std::int64_t insert(const std::string& columns, const std::string& values) {
    ids_.push_back(std::stoll(
        world_.one("INSERT INTO knowledge_documents (" + columns + ") VALUES (" + values + ") RETURNING id")));
    return ids_.back();
  }

 private:
  DocumentsWorld& world_;
  std::vector<std::int64_t> ids_;
};

TEST(OrphanDocuments, DocumentsAnEarlierRunLeftWithoutAJobGetTheirsAgain) {
  auto& world = DocumentsWorld::get();
  auto conn = open_apalis(std::nullopt, test_support::PgCluster::shared().create_database());
  ASSERT_TRUE(conn) << conn.error();
  TestDocuments documents(world);
  const auto row = [&](const std::string& title, const std::string& source, const std::string& type,
                       const std::string& content, const std::string& status, const std::string& updated) {
    return documents.insert("knowledge_base_id, title, content, source_type, doc_type, splitter_name, "
                            "created_by_user_id, status, metadata, updated_at",
                            "70, '" + title + "', " + content + ", '" + source + "', '" + type + "', 'token', 7, '" +
                                status + "', '{\"description\": \"about it\"}', " + updated);
  };
  const std::string earlier = "now() - interval '1 hour'";
  const std::int64_t text =
      row("Title of a batch", "api_input", "text", "'The text of a batch cut off by a kill.'", "pending", earlier);
  const std::int64_t processing = row("Title", "file_upload", "pdf", "''", "processing", earlier);
  // A text queued with its job, the job lost.
  const std::int64_t lost = row("Title", "api_input", "text", "NULL", "pending", earlier);
  const std::int64_t queued_before = row("Title", "file_upload", "pdf", "''", "pending", earlier);
  const std::int64_t done = row("Title", "api_input", "text", "'done'", "completed", earlier);
  const std::int64_t this_run = row("Title", "file_upload", "pdf", "''", "pending", "now() + interval '1 hour'");
  ASSERT_TRUE(conn->push_blocking(task::ParseDoc{{7, 8, 70, queued_before}, task::DocumentParseType::Create}));

  auto queued = task::orphan_documents::requeue(seaorm_db::get_db(), *conn);
  ASSERT_TRUE(queued) << queued.error();
  EXPECT_EQ(*queued, 2u);
  std::vector<std::int64_t> parsed;
  for (const auto& job : live<task::ParseDoc>(*conn)) {
    parsed.push_back(job.identity.knowledge_document_id);
    EXPECT_EQ(job.identity, (task::Identity{7, 8, 70, job.identity.knowledge_document_id}));
  }
  std::sort(parsed.begin(), parsed.end());
  EXPECT_EQ(parsed, (std::vector<std::int64_t>{processing, queued_before}));
  const auto texts = live<task::TextChunk>(*conn);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].doc_id, text);
  EXPECT_EQ(texts[0].kb_id, 70);
  EXPECT_EQ(texts[0].team_id, 8);
  EXPECT_EQ(texts[0].user_id, 7);
  EXPECT_FALSE(texts[0].vector_only);
  EXPECT_EQ(texts[0].text, task::TextUpload(task::chunk::text::TextSource{
                               "Title of a batch", "The text of a batch cut off by a kill.", "about it", std::nullopt}));
  EXPECT_EQ(world.status(lost),
            "failed|The text's job was lost before it ran (the program or its job queue stopped); add the web page "
            "or text again.");
  EXPECT_EQ(world.status(text), "pending|");
  EXPECT_EQ(world.status(processing), "processing|");
  EXPECT_EQ(world.status(this_run), "pending|");
  EXPECT_EQ(live<task::ParseDoc>(*conn).size(), 2u);  // queued_before keeps its one job
  EXPECT_EQ(world.status(done), "completed|");

  // Once queued, they have their job.
  auto again = task::orphan_documents::requeue(seaorm_db::get_db(), *conn);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, 0u);
}

// An upload records its text while the pass of lost jobs runs: the pass has found the
// document without a job (it waits on a lock the test holds on the knowledge bases just
// after), then the upload queues the job and ends its recording. The pass leaves the
// document its one job, neither failing a pasted text whose job is queued nor queueing
// a stored text a second time.
TEST(OrphanDocuments, ADocumentWhoseJobAnUploadQueuedAsThePassRanKeepsItsOneJob) {
  auto& world = DocumentsWorld::get();
  test_support::RedisServer redis;
  auto conn = open_apalis(redis.url(), std::nullopt);
  ASSERT_TRUE(conn) << conn.error();
  const std::string contents[] = {"NULL", "'a text the batch stored'"};
  TestDocuments documents(world);
  std::vector<std::int64_t> ids;
  std::vector<std::optional<task::orphan_documents::Recording>> uploads(std::size(contents));
  for (std::size_t i = 0; i < std::size(contents); ++i) {
    const std::string hash = "recorded-" + std::to_string(i);
    ids.push_back(documents.insert("knowledge_base_id, title, content, source_type, doc_type, splitter_name, "
                                   "created_by_user_id, status, hash_md5, updated_at",
                                   "70, 'Processing...', " + contents[i] + ", 'api_input', 'text', 'token', 7, "
                                   "'pending', '" + hash + "', now() - interval '1 hour'"));
    uploads[i].emplace(70, hash);
  }
  auto lock = seaorm_db::Session::open(std::getenv("DATABASE_URL"),
                                       std::chrono::steady_clock::now() + std::chrono::seconds(30));
  ASSERT_TRUE(lock);
  ASSERT_TRUE((*lock)->execute("BEGIN; LOCK TABLE knowledge_base IN ACCESS EXCLUSIVE MODE"));
  auto pass = std::async(std::launch::async,
                         [&] { return task::orphan_documents::requeue(seaorm_db::get_db(), *conn); });
  ASSERT_TRUE(test_support::wait_until(
      [&] {
        return world.one("SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND datname = "
                         "current_database()") == "1";
      },
      std::chrono::seconds(120)));
  for (std::size_t i = 0; i < std::size(contents); ++i) {
    ASSERT_TRUE(conn->push_blocking(task::TextChunk{70, ids[i], 8, 7,
                                                    task::chunk::text::TextSource{"t", "pasted words", {}, {}},
                                                    chunk_splitter::ChunkSplitterType::TokenChunker, false}));
    uploads[i].reset();
  }
  ASSERT_TRUE((*lock)->execute("COMMIT"));
  const auto passed = pass.get();
  ASSERT_TRUE(passed) << passed.error();
  const auto texts = live<task::TextChunk>(*conn);
  for (const auto id : ids) {
    SCOPED_TRACE(id);
    EXPECT_EQ(world.status(id), "pending|");
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(), [&](const auto& job) { return job.doc_id == id; }), 1);
  }
}

// An upload queueing the job of a row no digest names (a web page, a text queued with its
// job) has written the row, and its push is still on its way while the pass of lost jobs
// runs: the pass finds no job yet, but the document is the upload's, and it is not
// called lost; once the push lands the document has its one job.
TEST(OrphanDocuments, ADocumentWhoseJobIsBeingPushedIsNeverCalledLost) {
  auto& world = DocumentsWorld::get();
  test_support::RedisServer redis;
  auto conn = open_apalis(redis.url(), std::nullopt);
  ASSERT_TRUE(conn) << conn.error();
  const char* sources[] = {"web_scrape", "api_input"};
  TestDocuments documents(world);
  for (const char* source : sources) {
    SCOPED_TRACE(source);
    const std::int64_t id = documents.insert(
        "knowledge_base_id, title, content, source_type, doc_type, splitter_name, created_by_user_id, status, "
        "updated_at",
        std::string("70, 'Processing...', NULL, '") + source + "', 'text', 'token', 7, 'pending', now() - interval "
                                                               "'1 hour'");
    std::optional<task::orphan_documents::Queueing> upload(id);
    const auto passed = task::orphan_documents::requeue(seaorm_db::get_db(), *conn);
    ASSERT_TRUE(passed) << passed.error();
    EXPECT_EQ(world.status(id), "pending|");
    ASSERT_TRUE(conn->push_blocking(task::TextChunk{70, id, 8, 7,
                                                    task::chunk::text::TextSource{"t", "pasted words", {}, {}},
                                                    chunk_splitter::ChunkSplitterType::TokenChunker, false}));
    upload.reset();
    const auto again = task::orphan_documents::requeue(seaorm_db::get_db(), *conn);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, 0u);
    EXPECT_EQ(world.status(id), "pending|");
    const auto texts = live<task::TextChunk>(*conn);
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(), [&](const auto& job) { return job.doc_id == id; }), 1);
  }
}

}  // namespace
