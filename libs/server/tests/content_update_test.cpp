// A document's content replaced through POST "/knowledge_documents/update_content" and
// processed again by the real parse and chunk workers, then searched through the search
// route: whose points the new chunks are, who finds them once the editor has left the
// team, and the trees refused before anything changes.
#include <chrono>
#include <set>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "api_world.hpp"
#include "pipeline_job/monitor.hpp"
#include "pipeline_job/task/chunk/document.hpp"
#include "pipeline_job/task/parse_document.hpp"
#include "seaorm_db/connection.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/wait.hpp"

namespace api_test {
namespace {

// The search routes used in found_by start with the singular form and do not share this prefix.
const std::string kDocs = "/knowledge_documents";

// The tests share two accounts, one team and one knowledge base, made once for the suite; each
// test adds its own document.
class ContentUpdate : public IndexingApiWorld {
 protected:
  static void SetUpTestSuite() {
    IndexingApiWorld::SetUpTestSuite();
    // The metadata key must be the one under which document() stores the tree, or the workers
    // would not find it there.
    conf::update_config([](conf::Config& c) {
      c.reranker_endpoint = fake_->base_url();
      c.reranker_model = "ranker";
      c.reranker_threshold = 0;
      c.infinity_api_key = "sk-test";
      c.fendrel_resp_metadata_key = "fendrel";
    });
    // The workers reach the database through the process connection.
    migration::install();
    seaorm_db::connection::get_db_with_url(db_url_);
    std::tie(owner_, owner_key_) = member("cu-owner");
    std::tie(manager_, manager_key_) = member("cu-manager");
    team_ = default_team(owner_);
    // The manager gets a role in the owner's team, which allows editing a document someone else
    // created.
    sql("INSERT INTO team_users (user_id, team_id, roles) VALUES (" + s(manager_) + ", " + s(team_) +
        ", '{TeamManager}') RETURNING 1");
    kb_ = add_base(team_, owner_);
  }
  static std::string s(std::int64_t v) { return std::to_string(v); }

  // A completed document of the owner's, its stored tree `tree`.
  static std::int64_t document(const json& tree) {
    // The counter lives as long as the process, so ids run 96001, 96002 and so on without a clash
    // between tests.
    static std::int64_t next = 96000;
    const std::int64_t id = ++next;
    // The tree is pasted between single quotes, so its text must not contain one.
    sql("INSERT INTO knowledge_documents (id, knowledge_base_id, created_by_user_id, title, source_type, "
        "splitter_name, doc_type, status, purposes, metadata) VALUES (" +
        s(id) + ", " + s(kb_) + ", " + s(owner_) + ", 'enzymes.pdf', 'file_upload', 'token', 'pdf', 'completed', " +
        "'{knowledge_qa}', jsonb_build_object('fendrel', '" + tree.dump() + "'::jsonb)) RETURNING id");
    return id;
  }
  // The content may be any JSON value, null included, because the refusal cases send malformed
  // trees through here too.
  static Reply update(const std::string& key, std::int64_t doc, const json& content) {
    const json body = {
        {"team_id", s(team_)}, {"knowledge_document_id", s(doc)}, {"knowledge_base_id", s(kb_)}, {"content", content}};
    return call(http::verb::post, kDocs + "/update_content", key, body.dump());
  }
  static std::string status_of(std::int64_t doc) {
    return sql("SELECT status::text FROM knowledge_documents WHERE id = " + s(doc));
  }
  // Runs the parse and chunk workers until the document's job has ended.
  static void process() {
    auto queue = pipeline_job::open_apalis(std::nullopt, test_support::PgCluster::shared().url(queue_name_));
    ASSERT_TRUE(queue) << queue.error();
    pipeline_job::Handlers handlers;
    // This parser always fails, so a document can only be completed from the tree stored with it
    // and not by reading a file again.
    handlers.parse_doc =
        pipeline_job::task::parse_document::handler([](const std::string&, std::stop_token) -> parser::ParseResult {
          return tl::unexpected(std::string("no parser here"));
        });
    handlers.chunk_doc = pipeline_job::task::chunk::document::handler();
    auto monitor = pipeline_job::Monitor::from(*queue, handlers);
    boost::asio::io_context io;
    // Spawned before the thread starts, since run() returns at once when the context has no work.
    boost::asio::co_spawn(io, monitor.run(), boost::asio::detached);
    std::thread runner([&io] { io.run(); });
    // Both jobs have run: the chunk job was queued and nothing waits or runs.
    const bool ran = test_support::wait_until(
        [] {
          // The second number closes the gap between the two jobs: 1|0 while the parse waits,
          // perhaps 0|0 before the chunk job is queued, 1|1 while that runs, 0|1 at the end. The
          // whole table is counted, so a second chunk job in the same queue would give 0|2 and the
          // wait would time out.
          return queue_sql(
                     "SELECT count(*) FILTER (WHERE status IN ('Pending', 'Running')) || '|' || "
                     "count(*) FILTER (WHERE job_type LIKE '%ChunkDoc') FROM apalis_jobs") == "0|1";
        },
        std::chrono::seconds(60));
    // Stop and join come before the result is checked: a failing ASSERT returns here, and
    // destroying a thread that is still joinable ends the process.
    boost::asio::co_spawn(io, monitor.stop(), boost::asio::detached);
    runner.join();
    ASSERT_TRUE(ran) << queue_sql("SELECT string_agg(job_type || ' ' || status, ', ') FROM apalis_jobs");
  }
  // Each hit is noted with its route, so a document missing from one of the two shows. Several
  // chunks of one document fall together in the set.
  static std::set<std::string> found_by(const std::string& key) {
    std::set<std::string> out;
    for (const char* path : {"/search", "/search/v1"}) {
      const json body = {{"q", "enzyme kinetics"}, {"return_type", "chunk"}};
      auto r = call(http::verb::post, "/knowledge_document" + std::string(path), key, body.dump());
      EXPECT_EQ(r.status, 200u) << r.body;
      // The two routes answer in different shapes: the plain one has the list directly in data,
      // the other under kb_chunks.
      const json items = std::string(path) == "/search" ? r.j()["data"] : r.j()["data"]["kb_chunks"];
      for (const auto& item : items) out.insert(std::string(path) + ":" + item["doc"]["id"].get<std::string>());
    }
    return out;
  }

  static inline std::int64_t owner_ = 0, manager_ = 0, team_ = 0, kb_ = 0;
  static inline std::string owner_key_, manager_key_;
};

TEST_F(ContentUpdate, TheNewChunksAreTheOwnersWhoeverEditedThem) {
  const auto doc = document(tree_of("old words"));
  std::vector<std::string> told;
  {
    // The capture ends with this block, before the workers run and write lines of their own.
    test_support::LogCapture log;
    auto r = update(manager_key_, doc, tree_of("enzyme kinetics measured in fresh samples"));
    ASSERT_EQ(r.status, 200u) << r.body;
    for (const auto& e : log.events())
      if (e.target == "server::routers::knowledge_documents::update_content") told.push_back(e.level + " " + e.message);
  }
  // The route tells its log each step, the permission it found first.
  ASSERT_GE(told.size(), 4u);
  // The first line, about the permission found, is skipped and the next three are compared. The
  // size check above keeps these iterators within the vector.
  EXPECT_EQ(std::vector<std::string>(told.begin() + 1, told.begin() + 4),
            (std::vector<std::string>{"debug User has required permissions", "debug Getting database connection",
                                      "info Updating document content and metadata user_id=" + s(manager_) +
                                          " doc_id=" + s(doc)}));
  process();
  ASSERT_EQ(status_of(doc), "completed");
  const auto points = points_where("document_id", doc);
  // Without this check the loop below would pass on a document that has no points at all.
  ASSERT_FALSE(points.empty());
  for (const auto& [id, payload] : points) EXPECT_EQ(payload["user_id"], owner_) << id;

  // The editor leaves the team: the document is no longer theirs to find. Its owner,
  // out of the team too, still reads it and finds it.
  sql("DELETE FROM team_users WHERE team_id = " + s(team_) + " RETURNING 1");
  // Both memberships are gone by now, so the owner's 200 rests on having created the document and
  // not on a role.
  EXPECT_EQ(call(http::verb::get, kDocs + "/info/" + s(doc), manager_key_).status, 403u);
  EXPECT_EQ(call(http::verb::get, kDocs + "/info/" + s(doc), owner_key_).status, 200u);
  EXPECT_EQ(found_by(manager_key_), std::set<std::string>{});
  EXPECT_EQ(found_by(owner_key_), (std::set<std::string>{"/search:" + s(doc), "/search/v1:" + s(doc)}));
}

// The owner sends these, so a refusal comes from the tree and not from a missing permission.
TEST_F(ContentUpdate, ATreeThatDoesNotReadIsRefusedAndNothingChanges) {
  const auto doc = document(tree_of("kept words"));
  const std::string row =
      "SELECT status::text || '|' || content || '|' || metadata::text FROM knowledge_documents "
      "WHERE id = " +
      s(doc);
  const std::string before = sql(row);
  const std::string jobs = "SELECT count(*) FROM apalis_jobs";
  const std::string queued = queue_sql(jobs);
  json missing_stage = tree_of("x");
  // Only the second node is damaged; the index in the expected message counts from zero, hence
  // tree[1].
  missing_stage["tree"][1].erase("stage");
  // The inner braces around "a" and 1 build a JSON object and not a list, which is why the message
  // speaks of a map. Messages are compared whole here.
  const struct {
    const char* name;
    json content;
    std::string message;
  } cases[] = {
      {"a node without its stage", missing_stage, "tree[1]: missing field `stage`"},
      {"tree not a list", {{"tree", {{"a", 1}}}}, "tree: invalid type: map, expected a sequence"},
      {"no tree at all", {{"citation_blocks", json::array()}}, "missing field `tree`"},
      {"null", nullptr, "invalid type: null, expected struct LexavoResp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = update(owner_key_, doc, c.content);
    EXPECT_EQ(r.status, 400u) << r.body;
    EXPECT_EQ(r.message(), c.message);
  }
  EXPECT_EQ(sql(row), before);
  // Compared with the earlier count and not with zero, as jobs of another test may still be in the
  // table.
  EXPECT_EQ(queue_sql(jobs), queued);
}

}  // namespace
}  // namespace api_test
