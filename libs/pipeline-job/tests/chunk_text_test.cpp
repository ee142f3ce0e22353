// The chunk-text job against a real database, the real vector server, the embedding
// fake and a loopback page server: what a text or a page becomes, how a re-run replaces
// it and how failures end.
#include <gtest/gtest.h>

#include <future>
#include <set>

#include "conf/config.hpp"
#include "documents_world.hpp"
#include "index_world.hpp"
#include "pipeline_job/task/chunk/text.hpp"
#include "pipeline_job/task/chunk/text_provider.hpp"
#include "rows_and_points.hpp"
#include "run_monitor.hpp"
#include "run_sync.hpp"
#include "test_support/fake_http.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/pg_cluster.hpp"
#include "utils/str.hpp"

using namespace pipeline_job;
using namespace pipeline_job::task;
using chunk::text::TextSource;
using chunk::text::UrlSource;
using nlohmann::json;
using pipeline_job_test::DocumentsWorld;
using pipeline_job_test::IndexWorld;
using pipeline_job_test::run_sync;
using test_support::FakeResponse;

namespace {

// Gives distinct numbered words, so words(3) is "w0 w1 w2" and zero gives an empty string. Because
// no word repeats, chunks cut from the text differ from one another, and a test can pick out one
// chunk by comparing its whole text.
std::string words(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i ? " w" : "w") + std::to_string(i);
  return out;
}

// The chunks of `text` with the chunk size (no overlap) that cuts it into `count` chunks,
// which the configuration then holds.
std::vector<std::string> cut_into(const std::string& text, std::size_t count) {
  // Tries sizes upward from 1 and takes the first that gives exactly the wanted count. A size the
  // splitter refuses is passed over like one with the wrong count.
  for (std::size_t size = 1; size < 10000; ++size) {
    auto chunks = chunk_splitter::split_text_by_chunker(text, chunk_splitter::ChunkSplitterType::TokenChunker, size, 0);
    if (chunks && chunks->size() == count) {
      // This changes the process-wide configuration, so runs later in the same test cut their
      // texts with this size too. SetUp puts 512 and 64 back before the next test.
      conf::update_config([size](conf::Config& c) {
        c.chunk_size = size;
        c.chunk_overlap = 0;
      });
      return *chunks;
    }
  }
  // The count can jump as the size grows, say from 46 to 44, so a text may have no size for a
  // given count.
  throw std::runtime_error("no chunk size gives that many chunks");
}

// The database, vector server and embedding fake are shared by all tests here. Each test therefore
// makes documents of its own and checks by document id, not by totals.
class ChunkText : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("URL_FETCH_ALLOW_PRIVATE", "true", 1);  // the page server is on loopback
    IndexWorld::get();
    DocumentsWorld::get();
  }
  // Resets what an earlier test may have left behind: an embedding hook, a delay, a chunk size or
  // a fetch permission. max_upload_size_mb is not among them, so a test that changes it has to put
  // it back itself.
  void SetUp() override {
    index_.fake.on_embedding(nullptr);
    index_.fake.set_embedding_latency(std::chrono::milliseconds(0));
    conf::update_config([](conf::Config& c) {
      c.chunk_size = 512;
      c.chunk_overlap = 64;
      c.mode = conf::Mode::Server;
      c.url_fetch_allow_private = true;
    });
  }

  // Runs the job in place, without the queue. Each run uses knowledge base 70, team 8 and user 7,
  // so two documents given equal text collide on its hash. Tests that want separate documents need
  // separate texts.
  JobResult run(std::int64_t doc, TextUpload text, bool vector_only = false) {
    TextChunk job{70, doc, 8, 7, std::move(text), chunk_splitter::ChunkSplitterType::TokenChunker, vector_only};
    return run_sync(chunk::text::chunk_text(job));
  }
  std::map<std::string, std::pair<int, std::string>> rows_of(std::int64_t doc) {
    return pipeline_job_test::rows_of(world_, doc, "chunk_text");
  }
  void expect_rows_match_points(std::int64_t doc, std::size_t count) {
    pipeline_job_test::expect_rows_match_points(world_, index_, doc, count, "chunk_text");
  }
  // "title|content|hash|metadata|source_type" of the document row.
  std::string record_of(std::int64_t doc) {
    // In SQL, || with a NULL operand gives NULL, so all five columns must be set for a comparison
    // to hold. The metadata is compared as text, which makes key order and spacing count.
    return world_.one(
        "SELECT title || '|' || content || '|' || hash_md5 || '|' || metadata::text || '|' || "
        "source_type::text FROM knowledge_documents WHERE id = " +
        std::to_string(doc));
  }

  IndexWorld& index_ = IndexWorld::get();
  DocumentsWorld& world_ = DocumentsWorld::get();
};

TEST_F(ChunkText, PagesAreFetchedDecodedAndIndexedOrFailWithTheFetchError) {
  test_support::FakeHttpServer pages;
  // A 404 answer and a refused private address end in the same status text, so one expected value
  // serves both.
  const std::string fail = "failed|Failed to fetch URL content: send request error";
  // Bodies are raw bytes, expected contents are UTF-8. The UTF-16 body has zero bytes inside, so
  // its length of 8 is given; a plain literal would end at the first zero. Its byte order mark
  // wins over the utf-8 label. In the invalid body \xC3 opens a two-byte sequence that "(" cannot
  // continue, so just that byte becomes U+FFFD and "(" stays.
  const struct {
    const char* name;
    FakeResponse answer;
    bool allow_private;
    std::string content;  // empty: the fetch fails
  } cases[] = {
      {"no content type",
       [] {
         FakeResponse r;
         r.body = "Plain page words";
         return r;
       }(),
       true, "Plain page words"},
      {"iso-8859-1 label", FakeResponse::text("caf\xE9 cr\xE8me", 200, "text/html; charset=ISO-8859-1"), true,
       "caf\u00e9 cr\u00e8me"},
      {"UTF-16LE mark under utf-8",
       FakeResponse::text(std::string("\xFF\xFEh\0i\0!\0", 8), 200, "text/plain; charset=utf-8"), true, "hi!"},
      {"unknown label", FakeResponse::text("na\xC3\xAFve", 200, "text/plain; charset=x-no-such"), true, "na\u00efve"},
      {"invalid UTF-8", FakeResponse::text("bad \xC3( byte", 200, "text/plain"), true, "bad \uFFFD( byte"},
      {"404", FakeResponse::text("not here", 404), true, ""},
      {"private address without the setting", FakeResponse::text("secret"), false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The handler holds its own copy of the answer. The path is the same for each case, so the new
    // route has to take the place of the last one.
    pages.route("GET", "/page", [answer = c.answer](const test_support::FakeRequest&) { return answer; });
    conf::update_config([&](conf::Config& cfg) { cfg.url_fetch_allow_private = c.allow_private; });
    // Without this, requests of earlier cases would still be listed when the private address case
    // checks that none arrived.
    pages.clear_requests();
    const auto doc = world_.new_text_document();
    auto result = run(doc, UrlSource{std::nullopt, pages.base_url() + "/page", std::string("a page")});
    if (c.content.empty()) {
      ASSERT_FALSE(result);
      EXPECT_EQ(world_.status(doc), fail);
      EXPECT_EQ(rows_of(doc).size(), 0u);
      EXPECT_EQ(index_.points_of(doc).size(), 0u);
      // The refusal has to come before anything is sent: the page server must not have seen a
      // request. The 404 case differs, as it does reach the server.
      if (!c.allow_private) {
        EXPECT_TRUE(pages.requests().empty());
      }
      continue;
    }
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(world_.status(doc), "completed|");
    // No title was given and the text is short, so the text itself is the title. The hash is taken
    // over the decoded text, not the bytes served, and the stored content type is text/plain even
    // for the page labelled text/html.
    EXPECT_EQ(record_of(doc),
              c.content + "|" + c.content + "|" + utils::str::md5sum(c.content) +
                  R"(|{"description": "a page", "content_type": "text/plain", "section_name": null}|web_scrape)");
    expect_rows_match_points(doc, 1);
  }
}

TEST_F(ChunkText, LocalModeFetchesLoopbackPagesWithoutTheSetting) {
  // Works on a copy, so the shared configuration keeps its values and needs no restoring.
  conf::Config config = *conf::config();
  config.url_fetch_allow_private = false;
  config.mode = conf::Mode::Server;
  EXPECT_FALSE(chunk::page_fetch_policy(config).allow_private_addresses);
  // The setting is still false here, so the permission comes from local mode alone.
  config.mode = conf::Mode::Local;
  EXPECT_TRUE(chunk::page_fetch_policy(config).allow_private_addresses);
  config.max_upload_size_mb = 3;
  EXPECT_EQ(chunk::page_fetch_policy(config).max_body_bytes, 3u * 1024 * 1024);
}

TEST_F(ChunkText, PagesPastTheSizeCapFail) {
  test_support::FakeHttpServer pages;
  // The body is 1,048,586 bytes, ten more than the 1,048,576 that a cap of 1 MB allows.
  pages.route("GET", "/big",
              [](const test_support::FakeRequest&) { return FakeResponse::text(std::string(1024 * 1024 + 10, 'a')); });
  conf::update_config([](conf::Config& c) { c.max_upload_size_mb = 1; });
  const auto doc = world_.new_text_document();
  ASSERT_FALSE(run(doc, UrlSource{std::nullopt, pages.base_url() + "/big", std::nullopt}));
  // The message differs from that of a refused or 404 fetch: here the answer began to arrive and
  // reading its body failed.
  EXPECT_EQ(world_.status(doc), "failed|Failed to fetch URL content: parse response text error");
  conf::update_config([](conf::Config& c) { c.max_upload_size_mb = 512; });
}

TEST_F(ChunkText, TextsGetTheirTitleRecordRowsAndNineKeyPoints) {
  const std::string fifty(50, 'x');
  // 50 characters but 150 bytes in UTF-8. A title limit counted in bytes would cut this text,
  // perhaps in the middle of a character.
  const std::string cjk50 = [] {
    std::string s;
    for (int i = 0; i < 50; ++i) s += "\u5b57";
    return s;
  }();
  // A missing title is taken from the text: up to 50 characters whole, beyond that the first 50
  // and "...". An empty title counts as given and is kept. The contents all differ because equal
  // texts would collide in the shared knowledge base.
  const struct {
    const char* name;
    std::optional<std::string> title;
    std::string content;
    std::string expected_title;
  } cases[] = {
      {"given title", std::string("Notes"), "some words", "Notes"},
      {"empty title stays", std::string(""), "other words", ""},
      {"50 characters", std::nullopt, fifty, fifty},
      {"51 characters", std::nullopt, fifty + "y", fifty + "..."},
      {"50 three-byte characters", std::nullopt, cjk50, cjk50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto doc = world_.new_text_document("{knowledge_qa,note}");
    auto result = run(doc, TextSource{c.title, c.content, std::nullopt, std::string("Intro")});
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(world_.one("SELECT title FROM knowledge_documents WHERE id = " + std::to_string(doc)), c.expected_title);
    expect_rows_match_points(doc, 1);
  }
  const auto doc = world_.new_text_document("{knowledge_qa,note}");
  ASSERT_TRUE(run(doc, TextSource{std::string("T"), "caf\u00e9 words", std::nullopt, std::nullopt}));
  // file_size counts bytes: "café words" has 10 characters, but é takes two bytes, which makes 11.
  EXPECT_EQ(world_.one("SELECT file_size || '|' || token_count || '|' || metadata::text || '|' || source_type || '|' "
                       "|| doc_type FROM knowledge_documents WHERE id = " +
                       std::to_string(doc)),
            "11|" + std::to_string(utils::str::calculate_length("caf\u00e9 words")) +
                R"(|{"description": null, "content_type": "text/plain", "section_name": null}|api_input|text)");
  EXPECT_EQ(world_.one("SELECT count(*) FROM knowledge_document_history WHERE document_id = " + std::to_string(doc) +
                       " AND status = 'processing' AND status_message = 'Processing text chunks'"),
            "1");
  // The query joins its conditions into one boolean, so "t" means that all of them hold. The
  // missing section name, null in the document's metadata, is an empty string in the chunk's.
  EXPECT_EQ(
      world_.one("SELECT page_no IS NULL AND embedding_model = 'embedder' AND token_count > 0 AND metadata = "
                 R"('{"document_name": "T", "section_name": ""}'::jsonb FROM knowledge_chunks WHERE document_id = )" +
                 std::to_string(doc)),
      "t");
  const auto points = index_.points_of(doc);
  ASSERT_EQ(points.size(), 1u);
  const json& p = points.begin()->second;
  // Compares the whole payload, so an extra key fails as surely as a missing one. file_name
  // carries the document's title, and purposes come from the document row.
  EXPECT_EQ(p, json({{"team_id", 8},
                     {"knowledge_base_id", 70},
                     {"user_id", 7},
                     {"document_id", doc},
                     {"chunk_index", 0},
                     {"text", "caf\u00e9 words"},
                     {"file_name", "T"},
                     {"section_name", ""},
                     {"purposes", {"knowledge_qa", "note"}}}));
}

TEST_F(ChunkText, FortyFiveChunksGoInBatchesOfTwentyAndARerunReplacesThem) {
  const TextSource text{std::string("Long"), words(450), std::nullopt, std::nullopt};
  // 45 chunks make batches of 20, 20 and 5, with indexes 0 to 19, 20 to 39 and 40 to 44.
  const auto chunks = cut_into(text.content, 45);
  const auto doc = world_.new_text_document();
  // The delay keeps requests open long enough to overlap, which gives the in-flight limit below
  // something to measure.
  index_.fake.set_embedding_latency(std::chrono::milliseconds(20));
  // The fake is shared with other tests, so the difference from this count is what belongs to the
  // run. 45 new requests for 45 chunks means one chunk per request.
  const auto before = index_.fake.requests_to("embeddings").size();
  ASSERT_TRUE(run(doc, text));
  EXPECT_EQ(index_.fake.requests_to("embeddings").size() - before, 45u);
  EXPECT_LE(index_.fake.max_embeddings_in_flight(), 20u);
  expect_rows_match_points(doc, 45);
  const auto first = index_.points_of(doc);
  index_.fake.set_embedding_latency(std::chrono::milliseconds(0));

  // A retry of the same job replaces rows and points.
  ASSERT_TRUE(run(doc, text));
  expect_rows_match_points(doc, 45);
  // Equal text does not give equal point ids: the re-run writes new points and removes the old, so
  // no id of the first run may remain.
  for (const auto& [id, payload] : index_.points_of(doc)) EXPECT_FALSE(first.count(id)) << "old point " << id;

  // The embedder refuses a chunk of the second batch: the attempt's own points gone, the
  // earlier rows and points intact, the document processing for the run again that a
  // refusal which may pass gets.
  const auto kept_rows = rows_of(doc);
  // Index 25 lies in the second batch, so the points of the first are already stored when the
  // refusal comes and have to be taken back. The hook refers to the local chunks and must be
  // cleared before they go out of scope.
  index_.fake.on_embedding([&chunks](const std::vector<std::string>& texts) -> std::optional<FakeResponse> {
    for (const auto& t : texts)
      if (t == chunks[25]) return FakeResponse::json(R"({"error":"rate limited"})", 429);
    return std::nullopt;
  });
  ASSERT_FALSE(run(doc, text));
  const std::string status = world_.status(doc);
  EXPECT_EQ(status.rfind("processing|Trying again: Failed to build Qdrant points: Failed to build point: ", 0), 0u)
      << status;
  EXPECT_EQ(rows_of(doc), kept_rows);
  expect_rows_match_points(doc, 45);

  // The completed status cannot be written: the new rows go with it, the attempt's
  // points are removed and the earlier ones kept.
  index_.fake.on_embedding(nullptr);
  const std::string d = std::to_string(doc);
  // The trigger refuses just the completed entry of this one document. Other history entries can
  // still be written, so the failure itself can be recorded.
  world_.run("CREATE FUNCTION refuse_completed() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
             "RAISE EXCEPTION 'completed refused'; END $$; "
             "CREATE TRIGGER refuse_completed BEFORE INSERT ON knowledge_document_history FOR EACH ROW "
             "WHEN (NEW.document_id = " + d + " AND NEW.status = 'completed') EXECUTE FUNCTION refuse_completed()");
  ASSERT_FALSE(run(doc, text));
  // Dropped before the later runs, which need this document to complete again.
  world_.run("DROP TRIGGER refuse_completed ON knowledge_document_history; DROP FUNCTION refuse_completed()");
  const std::string refused = world_.status(doc);
  EXPECT_EQ(refused.rfind("failed|Failed to update document status: ", 0), 0u) << refused;
  EXPECT_NE(refused.find("completed refused"), std::string::npos) << refused;
  EXPECT_EQ(rows_of(doc), kept_rows);
  expect_rows_match_points(doc, 45);

  // A text whose document is gone, or goes while its points are written: the job ends
  // at once, not to be run again, with nothing of it left behind.
  ASSERT_FALSE(run(424242, text).has_value());
  EXPECT_EQ(run(424242, text).error().display(), "Stopped: document 424242 no longer exists");
  EXPECT_EQ(index_.points_of(424242).size(), 0u);
  const auto doomed = world_.new_text_document();
  // The row goes while the job waits for an embedding, after it has found the document and before
  // it stores that chunk's point. Waiting on get() makes sure the delete is done before the answer
  // is sent. With several chunks the delete repeats and finds nothing to remove.
  index_.fake.on_embedding([&](const std::vector<std::string>&) -> std::optional<FakeResponse> {
    // On a thread of its own: the database client's per-thread state is freed when its
    // thread ends, and the fake's connection threads live on past the test.
    const std::string remove = "DELETE FROM knowledge_documents WHERE id = " + std::to_string(doomed);
    std::async(std::launch::async, [&] { world_.run(remove); }).get();
    return std::nullopt;
  });
  auto ended = run(doomed, TextSource{std::string("Doomed"), words(30), std::nullopt, std::nullopt});
  ASSERT_FALSE(ended);
  // Aborted sets this end apart from Failed, the kind a refused duplicate gets further down.
  EXPECT_EQ(ended.error().kind, JobError::Kind::Aborted);
  EXPECT_EQ(index_.points_of(doomed).size(), 0u);
  EXPECT_EQ(rows_of(doomed).size(), 0u);

  // The same text again in the knowledge base (a page added twice), whether the earlier
  // document failed or completed: the job's document keeps its row and ends failed with
  // the database's refusal and the earlier document named; the earlier one is untouched.
  index_.fake.on_embedding(nullptr);
  // The order matters. The refused completion above left the document failed, which the first pass
  // needs; that pass ends by indexing it again, which gives the second pass its completed
  // document.
  for (const bool failed : {true, false}) {
    SCOPED_TRACE(failed ? "earlier failed" : "earlier completed");
    ASSERT_EQ(world_.status(doc).rfind(failed ? "failed|" : "completed|", 0), 0u) << world_.status(doc);
    const std::string earlier_status = world_.status(doc);
    const auto rows_before = rows_of(doc);
    // The twin has a different purpose from the earlier document, so if the refused job altered
    // that document's purposes, the check below would show it.
    const auto twin = world_.new_text_document("{note}");
    auto refused = run(twin, text);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, JobError::Kind::Failed) << refused.error().display();
    const std::string twin_status = world_.status(twin);
    EXPECT_EQ(twin_status.rfind("failed|Database operation failed: ", 0), 0u) << twin_status;
    EXPECT_NE(twin_status.find("uq_hash_md5_kb_id"), std::string::npos) << twin_status;
    EXPECT_NE(twin_status.find("; document " + std::to_string(doc) + " of the knowledge base holds the same text"),
              std::string::npos)
        << twin_status;
    EXPECT_EQ(index_.points_of(twin).size(), 0u);
    EXPECT_EQ(rows_of(twin).size(), 0u);
    EXPECT_EQ(world_.one("SELECT purposes::text FROM knowledge_documents WHERE id = " + std::to_string(doc)),
              "{knowledge_qa}");
    EXPECT_EQ(world_.status(doc), earlier_status);
    EXPECT_EQ(rows_of(doc), rows_before);
    if (failed) {
      // The earlier one is indexed again from its own job.
      ASSERT_TRUE(run(doc, text));
      EXPECT_EQ(world_.status(doc), "completed|");
    }
    expect_rows_match_points(doc, 45);
  }

  // Empty text: completed with no rows and no new points.
  index_.fake.on_embedding(nullptr);
  const auto empty = world_.new_text_document();
  // Text that yields no chunks is a success, not an error.
  ASSERT_TRUE(run(empty, TextSource{std::nullopt, "", std::nullopt, std::nullopt}));
  EXPECT_EQ(world_.status(empty), "completed|");
  EXPECT_EQ(rows_of(empty).size(), 0u);
}

TEST_F(ChunkText, EachBatchIsLoggedInBothModes) {
  const std::string collection = conf::config()->qdrant_chunk_collection_name;
  const std::string p = "[pipeline-job] [chunk_text] ";
  // Lists the lines one batch should log, in order: six in regular mode, four in vector-only mode,
  // which logs no building of points. The starting line numbers batches from 0 and the completing
  // line from 1, so the first batch is "batch 0" and then "1/2". The total of 2 is fixed, so this
  // fits runs of two batches only.
  auto batch = [&](bool vector_only, std::size_t b, std::size_t start, std::size_t size, const std::string& label) {
    std::vector<std::string> lines;
    if (vector_only) {
      lines.push_back(p + "Processing vector-only batch " + std::to_string(b) + " starting at index " +
                      std::to_string(start));
    } else {
      lines.push_back(p + "Processing batch " + std::to_string(b) + " starting at index " + std::to_string(start));
      lines.push_back(p + "Building points for " + std::to_string(size) + " chunks starting at index " +
                      std::to_string(start));
      lines.push_back(p + "Successfully built " + std::to_string(size) + " points");
    }
    lines.push_back(p + "Inserting " + std::to_string(size) + " points into collection " + collection);
    lines.push_back(p + "Successfully inserted " + std::to_string(size) + " points to Qdrant");
    lines.push_back(p + "Completed batch " + std::to_string(b + 1) + "/2 with " + std::to_string(size) +
                    " chunks for " + label);
    return lines;
  };
  for (const bool vector_only : {false, true}) {
    SCOPED_TRACE(vector_only ? "vector-only" : "regular");
    const std::string label = vector_only ? "Vector creation (vector-only mode)" : "Vector and chunk creation";
    // A text of its own for each mode: equal texts of one knowledge base are one document.
    TextSource text{std::string("Logged"), words(250), std::nullopt, std::nullopt};
    // One changed letter is enough for a different hash. It is changed before the cut, so the size
    // is found for the text that is really run.
    if (vector_only) text.content[0] = 'v';
    cut_into(text.content, 25);
    test_support::LogCapture log(100000);
    const auto doc = world_.new_text_document();
    ASSERT_TRUE(run(doc, text, vector_only)) << world_.status(doc);
    std::vector<std::string> seen;
    // Keeps the job's own lines about batches or points, in the order logged. Other messages may
    // come and go without failing the test.
    for (const auto& m : log.messages())
      if (m.starts_with(p) && (m.find("batch") != std::string::npos || m.find("points") != std::string::npos))
        seen.push_back(m);
    // 25 chunks make a full batch of 20 from index 0 and a rest of 5 from index 20. The exact
    // comparison also proves that the first batch completes before the second starts.
    std::vector<std::string> want = {p + "Processing 25 chunks in 2 batches of size 20 for " + label};
    for (const auto& line : batch(vector_only, 0, 0, 20, label)) want.push_back(line);
    for (const auto& line : batch(vector_only, 1, 20, 5, label)) want.push_back(line);
    EXPECT_EQ(seen, want);
  }
}

TEST_F(ChunkText, VectorOnlyWritesPointsOnlyAndReplacesEarlierOnes) {
  const auto doc = world_.new_text_document();
  const TextSource text{std::string("V"), "vector only words", std::nullopt, std::nullopt};
  ASSERT_TRUE(run(doc, text, true));
  const auto first = index_.points_of(doc);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(rows_of(doc).size(), 0u);
  EXPECT_EQ(world_.status(doc), "completed|");
  ASSERT_TRUE(run(doc, text, true));
  const auto second = index_.points_of(doc);
  ASSERT_EQ(second.size(), 1u);
  // A new id shows that the point was written afresh and the old one removed. With no chunk rows
  // in this mode, the points are all there is to compare.
  EXPECT_NE(second.begin()->first, first.begin()->first);
  EXPECT_EQ(rows_of(doc).size(), 0u);
}

TEST_F(ChunkText, TheWorkerRunsQueuedTextJobs) {
  const auto doc = world_.new_text_document();
  // The queue gets a new database of its own, so the worker finds no jobs but the one pushed here.
  auto conn = open_apalis(std::nullopt, test_support::PgCluster::shared().create_database());
  ASSERT_TRUE(conn);
  TextChunk job{70,
                doc,
                8,
                7,
                TextSource{std::nullopt, "queued words", std::nullopt, std::nullopt},
                chunk_splitter::ChunkSplitterType::TokenChunker,
                false};
  // The job is queued before a worker exists, so the monitor has to pick it up from storage.
  ASSERT_TRUE(conn->push_blocking(job));
  Handlers handlers;
  handlers.chunk_text = chunk::text::handler();
  Monitor monitor = Monitor::from(*conn, handlers);
  // The worker runs until the document has settled. Success here says only that it got that far,
  // so the status is checked separately.
  ASSERT_TRUE(run_sync(pipeline_job_test::run_until({monitor}, [&] { return world_.settled(doc); })));
  EXPECT_EQ(world_.status(doc), "completed|");
  expect_rows_match_points(doc, 1);
}

}  // namespace
