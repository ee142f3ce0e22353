// Documents deleted while their parse runs, through each route that deletes documents
// (the document delete, the knowledge-base delete, the delete of a user whose team holds
// them), with the real parse and chunk workers: the parse is held by a document-AI
// stand-in that waits on the job's stop token. Each stopped job ends at once, leaves no
// row or point, and the workers go on to index the next document.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "api_world.hpp"
#include "pipeline_job/monitor.hpp"
#include "pipeline_job/task/chunk/document.hpp"
#include "pipeline_job/task/parse_document.hpp"
#include "seaorm_db/connection.hpp"
#include "test_support/wait.hpp"

namespace api_test {
namespace {

// The document-AI stand-in: a file named "held-…" is parsed until the job is told to
// stop; any other file gives a one-section tree.
struct Engine {
  std::mutex mutex;
  std::condition_variable_any changed;
  std::map<std::string, int> entered, stopped;

  parser::ParseResult parse(const std::string& path, std::stop_token stop) {
    std::unique_lock lock(mutex);
    ++entered[path];
    changed.notify_all();
    if (path.find("held-") == std::string::npos) return tree_of("enzyme kinetics");
    changed.wait(lock, stop, [] { return false; });
    ++stopped[path];
    return tl::unexpected(std::string("stopped"));
  }
  int count(std::map<std::string, int>& of, const std::string& path) {
    std::lock_guard lock(mutex);
    return of[path];
  }
};

class DeleteRunning : public IndexingApiWorld {
 protected:
  static void SetUpTestSuite() {
    IndexingApiWorld::SetUpTestSuite();
    conf::update_config([](conf::Config& c) { c.fendrel_resp_metadata_key = "fendrel"; });
    // The workers reach the database through the process connection.
    migration::install();
    seaorm_db::connection::get_db_with_url(db_url_);
  }
  static std::string s(std::int64_t v) { return std::to_string(v); }

  // A document of `creator` in `kb` waiting for its parse of the file `path`.
  static std::int64_t document(std::int64_t kb, std::int64_t creator, const std::string& path) {
    static std::int64_t next = 97000;
    const std::int64_t id = ++next;
    sql("INSERT INTO knowledge_documents (id, knowledge_base_id, created_by_user_id, title, source_type, "
        "splitter_name, doc_type, status, purposes, tmp_path) VALUES (" +
        s(id) + ", " + s(kb) + ", " + s(creator) + ", 'paper.pdf', 'file_upload', 'token', 'pdf', 'pending', " +
        "'{knowledge_qa}', '" + path + "') RETURNING id");
    return id;
  }
  static std::int64_t team_of(std::int64_t kb) {
    return std::stoll(sql("SELECT team_id FROM knowledge_base WHERE id = " + s(kb)));
  }
  static void queue_parse(std::int64_t doc, std::int64_t kb, std::int64_t user) {
    auto queue = pipeline_job::open_apalis(std::nullopt, test_support::PgCluster::shared().url(queue_name_));
    ASSERT_TRUE(queue) << queue.error();
    ASSERT_TRUE(queue->push_blocking(
        pipeline_job::task::ParseDoc{{user, team_of(kb), kb, doc}, pipeline_job::task::DocumentParseType::Create}));
  }
  // What is left of the document: its rows of every table, then its points.
  static std::string left_of(std::int64_t doc) {
    const std::string rows =
        sql("SELECT (SELECT count(*) FROM knowledge_documents WHERE id = " + s(doc) +
            ") + (SELECT count(*) FROM knowledge_document_pages WHERE document_id = " + s(doc) +
            ") + (SELECT count(*) FROM knowledge_chunks WHERE document_id = " + s(doc) +
            ") + (SELECT count(*) FROM knowledge_document_outlines WHERE document_id = " + s(doc) + ")");
    return rows + " rows, " + std::to_string(points_where("document_id", doc).size()) + " points";
  }
  static std::string parse_job_status(std::int64_t doc) {
    return queue_sql(
        "SELECT coalesce(string_agg(status, ','), '') FROM apalis_jobs WHERE job_type LIKE '%ParseDoc' "
        "AND (payload->'identity'->>'knowledge_document_id')::bigint = " +
        s(doc));
  }
};

TEST_F(DeleteRunning, ADeletedDocumentsParseStopsAndLeavesNothing) {
  auto engine = std::make_shared<Engine>();
  auto queue = pipeline_job::open_apalis(std::nullopt, test_support::PgCluster::shared().url(queue_name_));
  ASSERT_TRUE(queue) << queue.error();
  pipeline_job::Handlers handlers;
  handlers.parse_doc = pipeline_job::task::parse_document::handler(
      [engine](const std::string& path, std::stop_token stop) { return engine->parse(path, std::move(stop)); });
  handlers.chunk_doc = pipeline_job::task::chunk::document::handler();
  auto monitor = pipeline_job::Monitor::from(*queue, handlers);
  boost::asio::io_context io;
  boost::asio::co_spawn(io, monitor.run(), boost::asio::detached);
  std::thread runner([&io] { io.run(); });

  auto [owner, owner_key] = member("dr-owner");
  const std::int64_t kb = add_base(default_team(owner), owner);
  // A user leaving with their default team, which holds a knowledge base a colleague made.
  auto [leaver, leaver_key] = member("dr-leaver");
  const std::int64_t leaver_kb = add_base(default_team(leaver), owner);
  const std::int64_t doomed_kb = add_base(default_team(owner), owner);

  const struct {
    const char* route;
    std::int64_t kb;
    std::function<Reply(std::int64_t doc)> remove;
  } cases[] = {
      {"document delete", kb,
       [&](std::int64_t doc) {
         return call(http::verb::delete_, "/knowledge_documents/delete_batch", owner_key,
                     json{{"ids", {s(doc)}}}.dump());
       }},
      {"knowledge base delete", doomed_kb,
       [&](std::int64_t) { return call(http::verb::delete_, "/knowledge_base/delete/" + s(doomed_kb), owner_key); }},
      {"user delete", leaver_kb,
       [&](std::int64_t) { return call(http::verb::delete_, "/user/delete/" + s(leaver), leaver_key); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route);
    const std::string path = "/papers/held-" + std::string(c.route) + ".pdf";
    const std::int64_t doc = document(c.kb, owner, path);
    queue_parse(doc, c.kb, owner);
    ASSERT_TRUE(
        test_support::wait_until([&] { return engine->count(engine->entered, path) == 1; }, std::chrono::seconds(30)));
    auto r = c.remove(doc);
    ASSERT_EQ(r.status, 200u) << r.body;
    // The job ends at once, stopped and not run again: nothing of the document is left.
    EXPECT_TRUE(test_support::wait_until([&] { return parse_job_status(doc) == "Killed"; }, std::chrono::seconds(30)))
        << parse_job_status(doc);
    EXPECT_EQ(engine->count(engine->stopped, path), 1);
    EXPECT_EQ(engine->count(engine->entered, path), 1);
    EXPECT_EQ(left_of(doc), "0 rows, 0 points");
  }
  EXPECT_EQ(call(http::verb::get, "/user/list", leaver_key).status, 401u);

  // The workers go on: the next document is parsed, chunked and indexed.
  const std::int64_t next = document(kb, owner, "/papers/next.pdf");
  queue_parse(next, kb, owner);
  const bool indexed = test_support::wait_until(
      [&] { return sql("SELECT status::text FROM knowledge_documents WHERE id = " + s(next)) == "completed"; },
      std::chrono::seconds(60));
  boost::asio::co_spawn(io, monitor.stop(), boost::asio::detached);
  runner.join();
  ASSERT_TRUE(indexed) << sql(
      "SELECT status::text || ' ' || coalesce(status_message, '') FROM knowledge_documents "
      "WHERE id = " +
      s(next));
  EXPECT_FALSE(points_where("document_id", next).empty());
}

}  // namespace
}  // namespace api_test
