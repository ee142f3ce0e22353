// Web pages and texts added through POST "/knowledge_documents/upload" and processed
// within the request, against a real database, the real vector server, the embedding
// fake and a loopback page server: rows, history, chunk rows matching points, repeats,
// failures and their re-processing, vector-only uploads, the page-fetch policy, and a
// queued text finished by the real chunk-text worker.
#include <algorithm>
#include <chrono>
#include <functional>
#include <latch>
#include <map>
#include <set>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "api_world.hpp"
#include "pipeline_job/monitor.hpp"
#include "pipeline_job/task/chunk/text.hpp"
#include "seaorm_db/connection.hpp"
#include "test_support/fake_http.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/wait.hpp"
#include "utils/str.hpp"

namespace api_test {
namespace {

// Builds multipart uploads as one user and compares each outcome from several sides: the HTTP
// reply, the database rows, the points in the vector store and, for queued texts, the job table.
// The user, the team, two knowledge bases and the page server are made once and shared, so rows
// pile up from test to test; tests therefore use texts of their own, compare counts before and
// after, or add a fresh base. A queued text stays pending until a test calls run_worker_until,
// which runs a worker just for that call. Config and the embedding fake are process-wide and are
// put back before each test.
const std::string kUpload = "/knowledge_documents/upload";
const std::string kBoundary = "text-upload-boundary";

class UploadText : public IndexingApiWorld {
 protected:
  static void SetUpTestSuite() {
    IndexingApiWorld::SetUpTestSuite();
    pages_ = new test_support::FakeHttpServer();
    conf::update_config([](conf::Config& c) {
      c.infinity_api_key = "sk-test";
      c.url_fetch_allow_private = true;  // the page server is on loopback
    });
    // The chunk-text worker reaches the database through the process connection.
    migration::install();
    seaorm_db::connection::get_db_with_url(db_url_);
    // The id is used to own teams and bases and to query rows; the key is what every upload of
    // this fixture is sent with.
    std::tie(alice_, alice_key_) = member("text-alice");
    team_ = default_team(alice_);
    texts_ = add_base(team_, alice_);
    more_texts_ = add_base(team_, alice_);
  }
  // Runs in the reverse order of the setup: the page server goes first, then the world beneath it.
  static void TearDownTestSuite() {
    delete pages_;
    pages_ = nullptr;
    IndexingApiWorld::TearDownTestSuite();
  }
  // Put back before a test and not at its end, because a failed ASSERT leaves a test early and
  // would otherwise hand a refusing embedder or a closed fetch policy to the next one.
  void SetUp() override {
    fake_->on_embedding(nullptr);
    conf::update_config([](conf::Config& c) { c.url_fetch_allow_private = true; });
  }

  static Reply upload(const json& params) { return upload(params.dump()); }
  // Takes the parameters as raw text so that a test can choose how the JSON is escaped; the json
  // overload goes through here too.
  static Reply upload(const std::string& params) {
    // In the body each boundary line starts with two extra dashes, and the last one also ends with
    // two; the header passed to call names the boundary without them. The empty line after
    // Content-Disposition ends the part's headers.
    const std::string body = "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"params\"\r\n\r\n" +
                             params + "\r\n--" + kBoundary + "--\r\n";
    return call(http::verb::post, kUpload, alice_key_, body, "multipart/form-data; boundary=" + kBoundary);
  }
  // The same upload by `callers` callers at the same moment.
  static std::vector<Reply> upload_at_once(const json& params, std::size_t callers) {
    // Sized before the threads start and not changed after, so each thread can write its own
    // element without a lock.
    std::vector<Reply> replies(callers);
    // Counts one arrival per caller, so no thread sends until the last has started; without it the
    // first upload could be over before the last thread exists.
    std::latch start(static_cast<std::ptrdiff_t>(callers));
    std::vector<std::thread> threads;
    for (auto& reply : replies)
      threads.emplace_back([&] {
        start.arrive_and_wait();
        reply = upload(params);
      });
    // The replies may be read only after these joins, which also keep the latch and the parameters
    // alive for as long as a thread uses them.
    for (auto& t : threads) t.join();
    return replies;
  }
  // The ids are sent as strings. Entries of `extra` replace whole top-level keys and are not
  // merged into them: an `upload_type` given there drops the text's content and section_name
  // together, which is why page uploads pass an empty content.
  static json text_params(std::int64_t kb, const std::string& content, json extra = json::object()) {
    json p = {{"team_id", std::to_string(team_)},
              {"knowledge_base_id", std::to_string(kb)},
              {"document_purpose", {"knowledge_qa", "summarization"}},
              {"tags", {"t"}},
              {"upload_type", {{"type", "text"}, {"content", content}, {"section_name", "Intro"}}}};
    p.update(extra);
    return p;
  }
  // Keyed by point id, which for a stored document equals the chunk_id of its row. A negative id,
  // as vector-only uploads get, works as well.
  static std::map<std::string, json> points_of(std::int64_t document_id) {
    return points_where("document_id", document_id);
  }
  // chunk_id -> (chunk_index, stored record) of the document's rows; the chunk-text job
  // stores a chunk's plain text, read here as the record's "text".
  static std::map<std::string, std::pair<int, json>> rows_of(const std::string& doc) {
    // json_agg over no rows is NULL, so coalesce turns a document without chunks into an empty
    // array and the result into an empty map.
    const std::string text =
        sql("SELECT coalesce(json_agg(json_build_array(chunk_id, chunk_index, chunk_text))::text, '[]') FROM "
            "knowledge_chunks WHERE document_id = " +
            doc);
    std::map<std::string, std::pair<int, json>> out;
    for (const auto& r : json::parse(text)) {
      const std::string chunk = r[2];
      // Processing within the request stores a JSON record and the job stores plain text, so the
      // form is told by whether the chunk parses. A test text must therefore not be valid JSON
      // itself: "42" would be read as a number with no "text" to look up.
      out[r[0]] = {r[1].get<int>(), json::accept(chunk) ? json::parse(chunk) : json{{"text", chunk}}};
    }
    return out;
  }
  // Equal sizes plus every row's id found among the points means both sides hold the same ids. The
  // purposes are compared with the defaults of text_params, so it suits only documents uploaded
  // with those. A failed ASSERT here ends this helper, not the calling test.
  static void expect_rows_match_points(const std::string& doc, std::size_t count) {
    auto rows = rows_of(doc);
    auto points = points_of(std::stoll(doc));
    ASSERT_EQ(rows.size(), count);
    ASSERT_EQ(points.size(), count);
    for (const auto& [id, row] : rows) {
      // Checked before the lookups below, because operator[] on a map would insert a null point
      // for a missing id.
      ASSERT_TRUE(points.count(id)) << id;
      EXPECT_EQ(points[id]["chunk_index"], row.first);
      EXPECT_EQ(points[id]["text"], row.second["text"]);
      EXPECT_EQ(points[id]["purposes"], json({"knowledge_qa", "summarization"}));
    }
  }
  // Gives "status|message". Without coalesce a NULL message would make the whole string NULL; with
  // it, "completed|" means completed with no message.
  static std::string status_of(const std::string& doc) {
    return sql("SELECT status::text || '|' || coalesce(status_message, '') FROM knowledge_documents WHERE id = " + doc);
  }
  static std::int64_t count(const std::string& q) { return std::stoll(sql(q)); }
  // Runs the real chunk-text worker over the queue until `done` holds (30 s at most).
  static void run_worker_until(const std::function<bool()>& done) {
    auto queue = pipeline_job::open_apalis(std::nullopt, test_support::PgCluster::shared().url(queue_name_));
    ASSERT_TRUE(queue) << queue.error();
    pipeline_job::Handlers handlers;
    // Only the chunk-text handler is set; the other members of Handlers keep their defaults.
    handlers.chunk_text = pipeline_job::task::chunk::text::handler();
    auto monitor = pipeline_job::Monitor::from(*queue, handlers);
    boost::asio::io_context io;
    // co_spawn only hands the coroutine to the io_context; it makes progress once the thread below
    // calls io.run().
    boost::asio::co_spawn(io, monitor.run(), boost::asio::detached);
    std::thread runner([&io] { io.run(); });
    // The result is not used: after a timeout the worker is stopped as usual, and it is the
    // caller's next check of the status that shows the document unfinished. So callers test the
    // state again afterwards.
    test_support::wait_until(done, std::chrono::seconds(30));
    // io.run() returns when no work is left, that is after both the monitor and this stop have
    // ended. The join must come before the end of the function, since the thread uses io and the
    // coroutines use the monitor, both locals here.
    boost::asio::co_spawn(io, monitor.stop(), boost::asio::detached);
    runner.join();
  }

  // Owned by the suite: created in SetUpTestSuite and deleted in TearDownTestSuite. Tests replace
  // or add routes on it, and recorded requests stay until cleared.
  static inline test_support::FakeHttpServer* pages_ = nullptr;
  // Zero until the suite is set up. Two bases exist so that the same text can be added to a second
  // one.
  static inline std::int64_t alice_ = 0, team_ = 0, texts_ = 0, more_texts_ = 0;
  static inline std::string alice_key_;
};

TEST_F(UploadText, ATextIsStoredChunkedIndexedAndCompletedWithinTheRequest) {
  // The quotes and the line break have to survive JSON escaping in the parameters, in the stored
  // record and in the point.
  auto r = upload(text_params(texts_, "A pasted \"text\"\nabout enzymes"));
  ASSERT_EQ(r.status, 200u) << r.body;
  const json d = r.j()["data"];
  EXPECT_EQ(r.j()["message"], "Upload Success.");
  EXPECT_EQ(d["status"], "completed");
  EXPECT_EQ(d["title"], "A pasted \"text\"\nabout enzymes");
  EXPECT_EQ(d["source_type"], "api_input");
  EXPECT_EQ(d["doc_type"], "text");
  const std::string id = d["id"];
  // Ordered by id, so the string also proves that the processing entry was written before the
  // completed one.
  EXPECT_EQ(sql("SELECT string_agg(status::text || ':' || coalesce(status_message, ''), ',' ORDER BY id) FROM "
                "knowledge_document_history WHERE document_id = " +
                id),
            "processing:Processing text content,completed:");
  // 29 is the size in bytes: 15 for the words up to the closing quote, 1 for the line break and 13
  // for "about enzymes".
  EXPECT_EQ(
      sql("SELECT metadata::text || '|' || hash_md5 || '|' || file_size FROM knowledge_documents WHERE id = " + id),
      R"({"description": null, "content_type": "text/plain"}|)" +
          utils::str::md5sum("A pasted \"text\"\nabout enzymes") + "|29");
  expect_rows_match_points(id, 1);
  // Compared as one string, so key order and spacing of the stored record count too, not just its
  // values.
  EXPECT_EQ(sql("SELECT page_no::text || '|' || metadata::text || '|' || chunk_text FROM knowledge_chunks WHERE "
                "document_id = " +
                id),
            R"({1}|{}|{"positions":{"bbox":[],"page_height":0,"page_no":[1],"page_width":0},"section_name":"Intro",)"
            R"("text":"A pasted \"text\"\nabout enzymes","type":"SECTION-TEXT"})");
  EXPECT_EQ(sql("SELECT count(*) FROM vector_info WHERE created_by_user_id = " + std::to_string(alice_)), "1");

  // The same text again: the same document, purposes merged, nothing new written.
  const auto points = points_of(std::stoll(id));
  json again = text_params(texts_, "A pasted \"text\"\nabout enzymes");
  // Replaces the two default purposes instead of adding to them, so the three found in the row
  // below can only come from the server's merge.
  again["document_purpose"] = {"note"};
  auto repeat = upload(again);
  ASSERT_EQ(repeat.status, 200u) << repeat.body;
  EXPECT_EQ(repeat.j()["data"]["id"], id);
  EXPECT_EQ(sql("SELECT purposes::text FROM knowledge_documents WHERE id = " + id),
            "{knowledge_qa,summarization,note}");
  // The points carry purposes of their own, so equality shows that the merge changed the document
  // row and left the points as they were.
  EXPECT_EQ(points_of(std::stoll(id)), points);

  // Into another knowledge base it is a new document; an empty text completes without chunks.
  auto other = upload(text_params(more_texts_, "A pasted \"text\"\nabout enzymes"));
  ASSERT_EQ(other.status, 200u) << other.body;
  EXPECT_NE(other.j()["data"]["id"], id);
  auto empty = upload(text_params(more_texts_, ""));
  ASSERT_EQ(empty.status, 200u) << empty.body;
  EXPECT_EQ(empty.j()["data"]["status"], "completed");
  EXPECT_EQ(rows_of(empty.j()["data"]["id"]).size(), 0u);
}

// A completed text whose points were removed from the vector store (the vector data
// reset) is indexed again when it is added again: its rows name its new points.
// A completed text whose points are gone (the vector data removed) is indexed again
// under its id when it comes again, within the request or queued.
TEST_F(UploadText, ACompletedTextWhosePointsAreGoneIsIndexedAgainWhenItComesAgain) {
  const struct {
    const char* name;
    bool queued;
  } cases[] = {{"within the request", false}, {"queued", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case's name is part of the text; otherwise the second case would be a repeat of the
    // first case's document.
    const std::string content = std::string("Sediment cores from the fjord were split and photographed ") + c.name;
    auto first = upload(text_params(texts_, content));
    ASSERT_EQ(first.status, 200u) << first.body;
    const std::string id = first.j()["data"]["id"];
    expect_rows_match_points(id, 1);
    // Takes away the points only. The document row stays completed and its chunk rows stay, which
    // is the state the next upload has to notice.
    auto removed = vectors_->client().delete_points_by_documents(collection_, {{std::stoll(id), texts_}});
    ASSERT_TRUE(removed.has_value()) << removed.error().text();
    ASSERT_TRUE(points_of(std::stoll(id)).empty());

    auto again = upload(text_params(texts_, content, {{"is_async", c.queued}}));
    ASSERT_EQ(again.status, 200u) << again.body;
    EXPECT_EQ(again.j()["data"]["id"], id);
    EXPECT_EQ(again.j()["data"]["status"], c.queued ? "pending" : "completed");
    if (c.queued) run_worker_until([&id] { return status_of(id).rfind("completed", 0) == 0; });
    EXPECT_EQ(status_of(id), "completed|");
    // Chunk rows left over from the first indexing would fail here, since their ids would name
    // points that no longer exist.
    expect_rows_match_points(id, 1);
  }
}

TEST_F(UploadText, AFailedTextIsMarkedFailedAndProcessedAgainByTheNextUpload) {
  // Every embedding request is refused with 429 until the hook is taken off again below.
  fake_->on_embedding([](const std::vector<std::string>&) -> std::optional<test_support::FakeResponse> {
    return test_support::FakeResponse::json(R"({"error":"quota"})", 429);
  });
  const auto before = count("SELECT count(*) FROM knowledge_documents");
  auto failed = upload(text_params(texts_, "embedding refused here"));
  EXPECT_EQ(failed.status, 500u) << failed.body;
  // A refused embedding fails the request but still leaves one new row behind, which the next
  // upload can pick up.
  ASSERT_EQ(count("SELECT count(*) FROM knowledge_documents"), before + 1);
  // The id is taken from the table, as the newest row; nothing else adds documents while this test
  // runs.
  const std::string id = sql("SELECT max(id) FROM knowledge_documents");
  // Compares only the start, leaving the wording of the failure message open.
  EXPECT_EQ(status_of(id).rfind("failed|", 0), 0u) << status_of(id);
  EXPECT_EQ(points_of(std::stoll(id)).size(), 0u);

  fake_->on_embedding(nullptr);
  auto retried = upload(text_params(texts_, "embedding refused here"));
  ASSERT_EQ(retried.status, 200u) << retried.body;
  EXPECT_EQ(retried.j()["data"]["id"], id);
  EXPECT_EQ(status_of(id), "completed|");
  expect_rows_match_points(id, 1);
}

// Every completed text document's content reads: a pasted text's is that text, and a web
// page's the text its reader sees, which is also what its chunks hold (no markup).
TEST_F(UploadText, TheContentOfATextAndOfAPageIsTheTextTheyWereIndexedFrom) {
  pages_->route("GET", "/markup", [](const test_support::FakeRequest&) {
    return test_support::FakeResponse::text(
        "<!DOCTYPE html><html><head><title>Tab</title><style>p { margin: 0 }</style></head><body>"
        "<h1>Kinases</h1>\n<p>They <b>add</b>\n   phosphate groups.</p><script>track();</script></body></html>",
        200, "text/html; charset=utf-8");
  });
  const json page = {{"type", "url"}, {"url", pages_->base_url() + "/markup"}};
  // The title, style and script are gone, the heading and the paragraph get a line each, and the
  // line break with three spaces after "add" shrinks to one space.
  const std::string page_text = "Kinases\nThey add phosphate groups.";
  struct Case {
    const char* name;
    json params;
    std::string text;
  } cases[] = {
      {"pasted text", text_params(texts_, "Pasted words on ligases"), "Pasted words on ligases"},
      {"web page", text_params(texts_, "", {{"upload_type", page}}), page_text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = upload(c.params);
    ASSERT_EQ(r.status, 200u) << r.body;
    ASSERT_EQ(r.j()["data"]["status"], "completed");
    const std::string id = r.j()["data"]["id"];
    auto content = call(http::verb::get, "/knowledge_documents/content/" + id, alice_key_);
    ASSERT_EQ(content.status, 200u) << content.body;
    EXPECT_EQ(content.j()["data"], json({{"content", c.text}, {"outlines", json::array()}}));
    const auto rows = rows_of(id);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.begin()->second.second["text"], c.text);
  }
}

TEST_F(UploadText, PagesAreFetchedUnderThePolicy) {
  // The byte E9 is "é" in Latin-1 but is not valid UTF-8 on its own, so the page reads correctly
  // only if the declared charset is honoured; the row must hold the same letter as UTF-8.
  pages_->route("GET", "/article", [](const test_support::FakeRequest&) {
    return test_support::FakeResponse::text("caf\xE9 page", 200, "text/html; charset=latin1");
  });
  const json page = {{"type", "url"}, {"url", pages_->base_url() + "/article"}, {"title", "Article"}};
  auto r = upload(text_params(texts_, "", {{"upload_type", page}}));
  ASSERT_EQ(r.status, 200u) << r.body;
  const json d = r.j()["data"];
  EXPECT_EQ(d["source_type"], "web_scrape");
  EXPECT_EQ(d["title"], "Article");
  EXPECT_EQ(d["status"], "completed");
  const std::string id = d["id"];
  EXPECT_EQ(sql("SELECT content FROM knowledge_documents WHERE id = " + id), "caf\u00e9 page");
  expect_rows_match_points(id, 1);
  // The page's upload_type replaced the default one, section_name included, so the point's name is
  // empty and not "Intro".
  EXPECT_EQ(points_of(std::stoll(id)).begin()->second["section_name"], "");

  // Server mode without the setting: a loopback page is refused before any request.
  conf::update_config([](conf::Config& c) { c.url_fetch_allow_private = false; });
  // Drops the fetch of the first page, so that the empty list checked below speaks of the refused
  // upload alone.
  pages_->clear_requests();
  const auto before = count("SELECT count(*) FROM knowledge_documents");
  const json other = {{"type", "url"}, {"url", pages_->base_url() + "/article?x=1"}};
  auto refused = upload(text_params(more_texts_, "", {{"upload_type", other}}));
  EXPECT_EQ(refused.status, 500u);
  EXPECT_EQ(refused.j()["message"], "Failed to fetch URL content: send request error");
  EXPECT_TRUE(pages_->requests().empty());
  // A page that can't be fetched leaves no document at all, unlike a text whose embedding fails,
  // which keeps a failed row.
  EXPECT_EQ(count("SELECT count(*) FROM knowledge_documents"), before);
  const json ftp = {{"type", "url"}, {"url", "ftp://127.0.0.1/x"}};
  // Private addresses are allowed again, so the refusal of the ftp address comes from its scheme
  // and not from its loopback host.
  conf::update_config([](conf::Config& c) { c.url_fetch_allow_private = true; });
  EXPECT_EQ(upload(text_params(more_texts_, "", {{"upload_type", ftp}})).j()["message"],
            "Failed to fetch URL content: send request error");
}

TEST_F(UploadText, APagesPasswordAndKeyNeverReachTheLog) {
  pages_->route("GET", "/private", [](const test_support::FakeRequest&) {
    return test_support::FakeResponse::text("private page", 200, "text/html");
  });
  std::string url = pages_->base_url() + "/private?api_key=KEY-123456&x=1";
  url.insert(url.find("//") + 2, "reader:s3cret-pass@");
  const std::string params = text_params(more_texts_, "", {{"upload_type", {{"type", "url"}, {"url", url}}}}).dump();
  // Many JSON writers escape every slash; the parameters mean the same.
  std::string escaped;
  for (char c : params) escaped += c == '/' ? std::string("\\/") : std::string(1, c);
  for (const std::string& sent : {params, escaped}) {
    SCOPED_TRACE(sent);
    // Both rounds send the same address, so the first round's document is removed to make the
    // second upload a new one that fetches the page again.
    sql("DELETE FROM knowledge_documents WHERE knowledge_base_id = " + std::to_string(more_texts_) +
        " AND source_type = 'web_scrape'");
    test_support::LogCapture log;
    auto r = upload(sent);
    EXPECT_EQ(r.status, 200u) << r.body;
    bool fetched = false;
    for (const auto& e : log.events()) {
      EXPECT_EQ(e.message.find("s3cret-pass"), std::string::npos) << e.target << ": " << e.message;
      EXPECT_EQ(e.message.find("KEY-123456"), std::string::npos) << e.target << ": " << e.message;
      // Looks for the address with its key masked; without this a run that logged nothing would
      // pass the two checks above.
      fetched = fetched || e.message.find("/private?api_key=***") != std::string::npos;
    }
    EXPECT_TRUE(fetched);
  }
}

// The text roads tell the log of the history row they write with each new document.
TEST_F(UploadText, EachTextRoadLogsTheHistoryRowItWrites) {
  test_support::LogCapture log;
  auto now = upload(text_params(texts_, "history of a text written at once"));
  ASSERT_EQ(now.status, 200u) << now.body;
  auto queued = upload(text_params(texts_, "history of a queued text", {{"is_async", true}}));
  ASSERT_EQ(queued.status, 200u) << queued.body;
  std::vector<std::string> lines;
  // Filtered by target and level, so the same words logged from elsewhere or at another level
  // don't count.
  for (const auto& e : log.events())
    if (e.target == "server::routers::knowledge_documents::upload::single" && e.level == "debug")
      lines.push_back(e.message);
  const auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  // The two roads word it differently: "Creating ... record" within the request, "Created ..."
  // when queued. Whole lines are compared, so the id must be right as well.
  EXPECT_TRUE(has("Creating document history record for ID: " + now.j()["data"]["id"].get<std::string>()));
  EXPECT_TRUE(has("Created document history for ID: " + queued.j()["data"]["id"].get<std::string>()));
}

TEST_F(UploadText, VectorOnlyUploadsWritePointsUnderAFreshNegativeIdEachTime) {
  const auto documents = count("SELECT count(*) FROM knowledge_documents");
  std::set<std::string> ids;
  // The same words go in twice on purpose: a normal upload would answer the second with the
  // first's document, a vector-only one gets another id.
  for (int i = 0; i < 2; ++i) {
    auto r = upload(text_params(texts_, "vector only words", {{"vector_only", true}}));
    ASSERT_EQ(r.status, 200u) << r.body;
    const std::string id = r.j()["data"]["id"];
    ASSERT_EQ(id.front(), '-');
    ids.insert(id);
    const auto points = points_of(std::stoll(id));
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points.begin()->second["purposes"], json({"knowledge_qa", "summarization"}));
  }
  EXPECT_EQ(ids.size(), 2u);
  // Neither a document row nor, below, a chunk row is written; the points are the only trace.
  EXPECT_EQ(count("SELECT count(*) FROM knowledge_documents"), documents);
  EXPECT_EQ(count("SELECT count(*) FROM knowledge_chunks WHERE document_id < 0"), 0);
}

TEST_F(UploadText, AQueuedTextIsFinishedByTheRealWorker) {
  auto r = upload(text_params(more_texts_, "queued for the worker", {{"is_async", true}}));
  ASSERT_EQ(r.status, 200u) << r.body;
  const std::string id = r.j()["data"]["id"];
  // No worker runs between calls of run_worker_until, so the pending state can be read here
  // without a race.
  EXPECT_EQ(status_of(id), "pending|");
  // The queue is shared with the other tests, so this worker may also take a job an earlier one
  // left; the condition therefore looks at this document and not at an empty queue.
  run_worker_until([&id] { return status_of(id).rfind("completed", 0) == 0; });
  EXPECT_EQ(status_of(id), "completed|");
  EXPECT_EQ(sql("SELECT title FROM knowledge_documents WHERE id = " + id), "queued for the worker");
  // The job stores the chunk's plain text.
  EXPECT_EQ(sql("SELECT chunk_text FROM knowledge_chunks WHERE document_id = " + id), "queued for the worker");
  EXPECT_EQ(points_of(std::stoll(id)).size(), 1u);
}

// A text pasted again, one paste after the other or several at the same moment, queued or
// processed within the request, is one document: every paste is answered with it, one
// job is queued for it, and it completes.
TEST_F(UploadText, ATextPastedAgainIsAnsweredWithItsDocument) {
  const struct {
    const char* name;
    bool queued;
    std::size_t pastes;
    bool at_once;
  } cases[] = {{"queued twice", true, 2, false}, {"queued at once", true, 8, true}, {"within the request at once", false, 8, true}};
  std::vector<std::string> documents;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A base for each case, so the count of its documents below is exactly what this case's pastes
    // created.
    const std::int64_t kb = add_base(team_, alice_);
    const json params = text_params(kb, std::string("a text pasted again: ") + c.name, {{"is_async", c.queued}});
    std::vector<Reply> replies(c.pastes);
    if (c.at_once) {
      replies = upload_at_once(params, c.pastes);
    } else {
      for (auto& reply : replies) reply = upload(params);
    }
    ASSERT_EQ(count("SELECT count(*) FROM knowledge_documents WHERE knowledge_base_id = " + std::to_string(kb)), 1);
    const std::string id = sql("SELECT id FROM knowledge_documents WHERE knowledge_base_id = " + std::to_string(kb));
    for (const auto& r : replies) {
      ASSERT_EQ(r.status, 200u) << r.body;
      EXPECT_EQ(r.message(), "Upload Success.");
      EXPECT_EQ(r.j()["data"]["id"], id);
    }
    // Counted before any worker runs. Eight pastes at once must still give one job, and a text
    // processed within the request gives none.
    EXPECT_EQ(std::stoll(queue_sql("SELECT count(*) FROM apalis_jobs WHERE job_type LIKE '%TextChunk' AND "
                                   "payload->>'doc_id' = '" + id + "'")),
              c.queued ? 1 : 0);
    documents.push_back(id);
  }
  // One run of the worker serves all the cases; the document processed within the request needs no
  // job and is only checked along with the others.
  run_worker_until([&documents] {
    for (const auto& id : documents)
      if (status_of(id).rfind("completed", 0) != 0) return false;
    return true;
  });
  for (const auto& id : documents) EXPECT_EQ(status_of(id), "completed|") << id;

  // A queued text whose document failed is queued again under its id when it comes again.
  const std::string failed = documents.front();
  // Sets the failed state by hand, without having to make a job fail.
  sql("UPDATE knowledge_documents SET status = 'failed', status_message = 'embedder down' WHERE id = " + failed +
      " RETURNING id");
  const std::string kb = sql("SELECT knowledge_base_id FROM knowledge_documents WHERE id = " + failed);
  auto again = upload(text_params(std::stoll(kb), "a text pasted again: queued twice", {{"is_async", true}}));
  ASSERT_EQ(again.status, 200u) << again.body;
  EXPECT_EQ(again.j()["data"]["id"], failed);
  EXPECT_EQ(again.j()["data"]["status"], "pending");
  // Two, because the finished job of the first round stays in the table beside the new one.
  EXPECT_EQ(std::stoll(queue_sql("SELECT count(*) FROM apalis_jobs WHERE job_type LIKE '%TextChunk' AND "
                                 "payload->>'doc_id' = '" + failed + "'")),
            2);
  run_worker_until([&failed] { return status_of(failed).rfind("completed", 0) == 0; });
  EXPECT_EQ(status_of(failed), "completed|");
}

// A web page queued by several callers at once, and once more later: one document
// completes with the page's text, and each other caller's document keeps its row and id,
// failed with the database's refusal naming that document, and answers its owner.
TEST_F(UploadText, APageQueuedByFourCallersAtOnceKeepsEveryCallersDocument) {
  pages_->route("GET", "/twice", [](const test_support::FakeRequest&) {
    return test_support::FakeResponse::text("<html><body><p>Ribosomes read messenger RNA.</p></body></html>", 200,
                                            "text/html; charset=utf-8");
  });
  const std::int64_t kb = add_base(team_, alice_);
  const json params =
      text_params(kb, "", {{"upload_type", {{"type", "url"}, {"url", pages_->base_url() + "/twice"}}}, {"is_async", true}});
  const std::string in_base = "knowledge_base_id = " + std::to_string(kb);
  // Declared outside the loop so that ids add up over the rounds: four after the first, five after
  // the second.
  std::vector<std::string> ids;
  for (const std::size_t callers : {std::size_t{4}, std::size_t{1}}) {
    SCOPED_TRACE(std::to_string(callers) + " callers");
    for (const auto& r : upload_at_once(params, callers)) {
      ASSERT_EQ(r.status, 200u) << r.body;
      ids.push_back(r.j()["data"]["id"]);
    }
    // Waits for every document to settle either way, since only one of them can complete.
    run_worker_until([&in_base] {
      return count("SELECT count(*) FROM knowledge_documents WHERE " + in_base +
                   " AND status NOT IN ('completed', 'failed')") == 0;
    });
    // Each caller has a row of its own here, where repeated pastes of a text share one. In the
    // second round the base holds five rows, still with a single completed one.
    ASSERT_EQ(count("SELECT count(*) FROM knowledge_documents WHERE " + in_base), static_cast<std::int64_t>(ids.size()));
    ASSERT_EQ(count("SELECT count(*) FROM knowledge_documents WHERE " + in_base + " AND status = 'completed'"), 1);
    // The count just checked guarantees a single id, which the failed documents' messages must
    // name.
    const std::string done = sql("SELECT id FROM knowledge_documents WHERE " + in_base + " AND status = 'completed'");
    expect_rows_match_points(done, 1);
    for (const auto& id : ids) {
      if (id == done) continue;
      const std::string status = status_of(id);
      EXPECT_EQ(status.rfind("failed|Database operation failed: ", 0), 0u) << status;
      EXPECT_NE(status.find("; document " + done + " of the knowledge base holds the same text"), std::string::npos)
          << status;
      // A document that failed this way must still be readable by its owner under the id the
      // upload returned.
      const auto info = call(http::verb::get, "/knowledge_documents/info/" + id, alice_key_);
      EXPECT_EQ(info.status, 200u) << info.body;
    }
  }
}

}  // namespace
}  // namespace api_test
