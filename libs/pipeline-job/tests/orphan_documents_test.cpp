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

TEST(OrphanDocuments, DocumentsAnEarlierRunLeftWithoutAJobGetTheirsAgain) {
  auto& world = DocumentsWorld::get();
  auto conn = open_apalis(std::nullopt, test_support::PgCluster::shared().create_database());
  ASSERT_TRUE(conn) << conn.error();
  const auto row = [&](int id, const std::string& source, const std::string& type, const std::string& content,
                       const std::string& status, const std::string& updated) {
    world.run("INSERT INTO knowledge_documents (id, knowledge_base_id, title, content, source_type, doc_type, "
              "splitter_name, created_by_user_id, status, metadata, updated_at) VALUES (" +
              std::to_string(id) + ", 70, 'Title " + std::to_string(id) + "', " + content + ", '" + source + "', '" +
              type + "', 'token', 7, '" + status + "', '{\"description\": \"about it\"}', " + updated + ")");
  };
  const std::string earlier = "now() - interval '1 hour'";
  row(5001, "api_input", "text", "'The text of a batch cut off by a kill.'", "pending", earlier);
  row(5002, "file_upload", "pdf", "''", "processing", earlier);
  row(5003, "api_input", "text", "NULL", "pending", earlier);  // a text queued with its job, the job lost
  row(5004, "file_upload", "pdf", "''", "pending", earlier);
  row(5005, "api_input", "text", "'done'", "completed", earlier);
  row(5006, "file_upload", "pdf", "''", "pending", "now() + interval '1 hour'");  // written by this run
  ASSERT_TRUE(conn->push_blocking(task::ParseDoc{{7, 8, 70, 5004}, task::DocumentParseType::Create}));

  auto queued = task::orphan_documents::requeue(seaorm_db::get_db(), *conn);
  ASSERT_TRUE(queued) << queued.error();
  EXPECT_EQ(*queued, 2u);
  std::vector<std::int64_t> parsed;
  for (const auto& job : live<task::ParseDoc>(*conn)) {
    parsed.push_back(job.identity.knowledge_document_id);
    EXPECT_EQ(job.identity, (task::Identity{7, 8, 70, job.identity.knowledge_document_id}));
  }
  std::sort(parsed.begin(), parsed.end());
  EXPECT_EQ(parsed, (std::vector<std::int64_t>{5002, 5004}));
  const auto texts = live<task::TextChunk>(*conn);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].doc_id, 5001);
  EXPECT_EQ(texts[0].kb_id, 70);
  EXPECT_EQ(texts[0].team_id, 8);
  EXPECT_EQ(texts[0].user_id, 7);
  EXPECT_FALSE(texts[0].vector_only);
  EXPECT_EQ(texts[0].text, task::TextUpload(task::chunk::text::TextSource{
                               "Title 5001", "The text of a batch cut off by a kill.", "about it", std::nullopt}));
  EXPECT_EQ(world.status(5003),
            "failed|The text's job was lost before it ran (the program or its job queue stopped); add the web page "
            "or text again.");
  EXPECT_EQ(world.status(5001), "pending|");
  EXPECT_EQ(world.status(5002), "processing|");
  EXPECT_EQ(world.status(5006), "pending|");
  EXPECT_EQ(live<task::ParseDoc>(*conn).size(), 2u);  // 5004 keeps its one job
  EXPECT_EQ(world.status(5005), "completed|");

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
  const struct {
    std::int64_t id;
    std::string content;
  } cases[] = {{5101, "NULL"}, {5102, "'a text the batch stored'"}};
  std::vector<std::optional<task::orphan_documents::Recording>> uploads(std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string id = std::to_string(cases[i].id);
    world.run("INSERT INTO knowledge_documents (id, knowledge_base_id, title, content, source_type, doc_type, "
              "splitter_name, created_by_user_id, status, hash_md5, updated_at) VALUES (" +
              id + ", 70, 'Processing...', " + cases[i].content +
              ", 'api_input', 'text', 'token', 7, 'pending', 'recorded-" + id + "', now() - interval '1 hour')");
    uploads[i].emplace(70, "recorded-" + id);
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
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ASSERT_TRUE(conn->push_blocking(task::TextChunk{70, cases[i].id, 8, 7,
                                                    task::chunk::text::TextSource{"t", "pasted words", {}, {}},
                                                    chunk_splitter::ChunkSplitterType::TokenChunker, false}));
    uploads[i].reset();
  }
  ASSERT_TRUE((*lock)->execute("COMMIT"));
  const auto passed = pass.get();
  ASSERT_TRUE(passed) << passed.error();
  const auto texts = live<task::TextChunk>(*conn);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(world.status(c.id), "pending|");
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(), [&](const auto& job) { return job.doc_id == c.id; }), 1);
  }
}

}  // namespace
