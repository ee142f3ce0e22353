// The chunk-document job against a real database, the real vector server and the
// embedding fake: what a run writes, how a re-run replaces it and how failures end.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <thread>

#include "documents_world.hpp"
#include "index_world.hpp"
#include "lexavo/lexavo.hpp"
#include "pipeline_job/running_jobs.hpp"
#include "pipeline_job/task/chunk/document.hpp"
#include "pipeline_job/task/chunk/point_owners.hpp"
#include "pipeline_job/task/parse_document.hpp"
#include "rows_and_points.hpp"
#include "run_monitor.hpp"
#include "run_sync.hpp"
#include "seaorm_db/connection.hpp"
#include "test_support/hostile_files.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/pg_cluster.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/wait.hpp"

using namespace pipeline_job;
using namespace pipeline_job::task;
using nlohmann::json;
using pipeline_job_test::DocumentsWorld;
using pipeline_job_test::IndexWorld;
using pipeline_job_test::run_sync;

namespace {

json text_node(const std::string& text, const char* type, int page) {
  return {{"text", text},
          {"type", type},
          {"stage", "unknown"},
          {"page_no", page},
          {"display", {{"top", 0}, {"left", 0}, {"right", 0}, {"bottom", 0}, {"page_width", 0}, {"page_height", 0}}},
          {"positions", {{"bbox", {{1, 2, 3, 4}}}, {"page_no", {page}}, {"page_height", 800}, {"page_width", 600}}}};
}

// `sections` sections, each one chunk: a heading and a line mentioning "topic<i>".
json parsed_result(int sections) {
  json tree = json::array();
  for (int i = 0; i < sections; ++i) {
    tree.push_back(text_node("Heading " + std::to_string(i), "SECTION-TITLE", i / 3));
    tree.push_back(text_node("body of topic" + std::to_string(i) + " with plain words", "SECTION-TEXT", i / 3));
  }
  return {{"tree", tree}};
}

class ChunkDocument : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("LOCAL_FILE_DIR", uploads().path().c_str(), 1);
    ::setenv("LEXAVO_MODE", "LOCAL", 1);
    ::setenv("DOC_SERVICE_TYPE", "lexavo", 1);
    IndexWorld::get();
    DocumentsWorld::get();
  }
  void SetUp() override {
    index_.fake.set_embedding_dim(IndexWorld::kDim);
    index_.fake.on_embedding(nullptr);
    index_.fake.set_embedding_latency(std::chrono::milliseconds(0));
  }

  std::int64_t parsed_document(int sections) {
    return world_.new_parsed_document("report.pdf", json{{"fendrel", parsed_result(sections)}}.dump());
  }
  JobResult run(std::int64_t doc, DocumentParseType type) {
    return run_sync(chunk::document::chunk_document(ChunkDoc{{7, 8, 70, doc}, type}));
  }
  static constexpr const char* kText = "chunk_text::jsonb->>'text'";
  std::map<std::string, std::pair<int, std::string>> rows_of(std::int64_t doc) {
    return pipeline_job_test::rows_of(world_, doc, kText);
  }
  void expect_rows_match_points(std::int64_t doc, std::size_t count) {
    pipeline_job_test::expect_rows_match_points(world_, index_, doc, count, kText);
  }

  // Queues the document's parse and runs the parse and chunk workers until it settles.
  bool parse_and_chunk(std::int64_t doc) {
    auto conn = open_apalis(std::nullopt, test_support::PgCluster::shared().create_database());
    if (!conn || !conn->push_blocking(ParseDoc{{7, 8, 70, doc}, DocumentParseType::Create})) return false;
    Handlers handlers;
    handlers.parse_doc = parse_document::handler(lexavo::engine());
    handlers.chunk_doc = chunk::document::handler();
    Monitor monitor = Monitor::from(*conn, handlers);
    return run_sync(pipeline_job_test::run_until({monitor}, [&] { return world_.settled(doc); }));
  }

  static test_support::TempDir& uploads() {
    static test_support::TempDir dir("chunk-uploads");
    return dir;
  }

  IndexWorld& index_ = IndexWorld::get();
  DocumentsWorld& world_ = DocumentsWorld::get();
};

TEST_F(ChunkDocument, FortyFiveChunksBecomeRowsAndPointsInBatchesOfTwenty) {
  const auto doc = parsed_document(45);
  index_.fake.set_embedding_latency(std::chrono::milliseconds(30));
  const auto before = index_.fake.requests_to("embeddings").size();
  auto result = run(doc, DocumentParseType::Create);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(world_.status(doc), "completed|");
  expect_rows_match_points(doc, 45);
  EXPECT_EQ(index_.fake.requests_to("embeddings").size() - before, 45u);
  EXPECT_LE(index_.fake.max_embeddings_in_flight(), 20u);
  EXPECT_GT(index_.fake.max_embeddings_in_flight(), 1u);

  const auto points = index_.points_of(doc);
  const json& any = points.begin()->second;
  std::set<std::string> keys;
  for (auto it = any.begin(); it != any.end(); ++it) keys.insert(it.key());
  EXPECT_EQ(keys, (std::set<std::string>{"team_id", "knowledge_base_id", "user_id", "document_id", "chunk_index",
                                         "text", "file_name", "section_name", "purposes"}));
  EXPECT_EQ(any["team_id"], 8);
  EXPECT_EQ(any["knowledge_base_id"], 70);
  EXPECT_EQ(any["user_id"], 7);
  EXPECT_EQ(any["file_name"], "report.pdf");
  EXPECT_EQ(any["section_name"], "");
  EXPECT_EQ(any["purposes"], json({"knowledge_qa", "note"}));

  const std::string d = std::to_string(doc);
  EXPECT_EQ(world_.one("SELECT count(*) FROM knowledge_chunks WHERE document_id = " + d +
                       " AND embedding_model = 'embedder' AND metadata = '{}'::jsonb AND token_count > 0"),
            "45");
  EXPECT_EQ(
      world_.one("SELECT page_no::text || '|' || left(chunk_text, 13) FROM knowledge_chunks WHERE document_id = " + d +
                 " AND chunk_index = 4"),
      "{1,1}|{\"text_list\":");
}

TEST_F(ChunkDocument, ARealPdfRunsThroughTheParseAndChunkWorkers) {
  const auto pdf = pipeline_job_test::make_pdf(uploads().path() / "files" / "7", "paper.pdf", 3);
  const auto doc = world_.new_document("pdf", pdf.string());
  ASSERT_TRUE(parse_and_chunk(doc));
  EXPECT_EQ(world_.status(doc), "completed|");
  const auto rows = rows_of(doc);
  EXPECT_GE(rows.size(), 3u);
  expect_rows_match_points(doc, rows.size());
  bool found = false;
  for (const auto& [id, row] : rows) found = found || row.second.find("Findings on topic 2") != std::string::npos;
  EXPECT_TRUE(found);
}

// A page that draws past its bound is read up to there: the parsing library's warning
// reaches the program's log under the library's source, and the document completes
// saying what of it was left out.
TEST_F(ChunkDocument, APageCutShortIsLoggedAndTheDocumentCompletesSayingSo) {
  const std::filesystem::path folder = uploads().path() / "files" / "7";
  std::filesystem::create_directories(folder);
  const auto pdf = folder / "drawn-without-bound.pdf";
  std::ofstream(pdf, std::ios::binary) << test_support::content_bomb_pdf(16u << 20);
  const auto doc = world_.new_document("pdf", pdf.string());
  test_support::LogCapture log(1 << 16);
  ASSERT_TRUE(parse_and_chunk(doc));

  std::vector<test_support::LogEvent> warnings;
  for (auto& e : log.events())
    if (e.target == "org.lexavo.service.PdfParserService" && e.message.find(": its text ends there") != std::string::npos)
      warnings.push_back(std::move(e));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, "warning");
  EXPECT_EQ(warnings[0].message.rfind("Page 1 passed ", 0), 0u) << warnings[0].message;
  EXPECT_TRUE(warnings[0].message.ends_with(": its text ends there, the rest of the page is left out"))
      << warnings[0].message;
  EXPECT_EQ(world_.status(doc), "completed|" + warnings[0].message);
  bool second_page = false;
  for (const auto& [id, row] : rows_of(doc)) second_page = second_page || row.second.find("Second page text") != std::string::npos;
  EXPECT_TRUE(second_page);
}

// A document that swells past what one document may cost is read up to its bounds and
// completes with the library's warning as its message: a font file of a gigabyte is left
// out and the text in its font still read; a page that saves a million graphics states
// keeps 4,096 of them and reads on.
TEST_F(ChunkDocument, ADocumentPastItsBoundsCompletesWithTheLibrarysWarningAsItsMessage) {
  const std::filesystem::path folder = uploads().path() / "files" / "7";
  std::filesystem::create_directories(folder);
  const struct {
    const char* name;
    std::string pdf;
    std::string kept;  // text of the first page that is read
    std::string message;
  } cases[] = {
      {"swollen-font.pdf", test_support::font_bomb_pdf(1ull << 30), "early\nlate",
       "Page 1 passed 33554432 bytes of inflated font data: a font file is left out, and text in its font may be "
       "missing"},
      {"nested-states.pdf", test_support::content_bomb_pdf(2'000'000, "q\n"), "late",
       "Page 1 saved more than 4096 nested graphics states: the states past them are not kept"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pdf = folder / c.name;
    std::ofstream(pdf, std::ios::binary) << c.pdf;
    const auto doc = world_.new_document("pdf", pdf.string());
    ASSERT_TRUE(parse_and_chunk(doc));
    EXPECT_EQ(world_.status(doc), "completed|" + c.message);
    std::string text;
    for (const auto& [id, row] : rows_of(doc)) text += row.second + "\n";
    EXPECT_NE(text.find(c.kept), std::string::npos) << text;
    EXPECT_NE(text.find("Second page text"), std::string::npos) << text;
  }
}

TEST_F(ChunkDocument, AnUpdateLeavesOnlyTheNewPointsAndAFailingRunLeavesTheOldOnes) {
  const auto doc = parsed_document(25);
  ASSERT_TRUE(run(doc, DocumentParseType::Create));
  const auto first = index_.points_of(doc);
  ASSERT_EQ(first.size(), 25u);
  index_.add_note_point(70, doc);  // a note whose id is the document's stays

  auto again = run(doc, DocumentParseType::Update);
  ASSERT_TRUE(again) << again.error().display();
  expect_rows_match_points(doc, 25);
  EXPECT_EQ(index_.note_points(70, doc), 1u);
  for (const auto& [id, payload] : index_.points_of(doc)) EXPECT_FALSE(first.count(id)) << "old point " << id;

  // The embedder refuses a text of the second batch: the attempt fails, its own points
  // go, and what the successful run wrote stays; the document waits, processing, for the
  // run again that a refusal which may pass gets.
  const auto kept_rows = rows_of(doc);
  index_.fake.on_embedding([](const std::vector<std::string>& texts) -> std::optional<test_support::FakeResponse> {
    for (const auto& t : texts)
      if (t.find("topic22 ") != std::string::npos)
        return test_support::FakeResponse::json(R"({"error":"rate limited"})", 429);
    return std::nullopt;
  });
  auto failed = run(doc, DocumentParseType::Update);
  ASSERT_FALSE(failed);
  const std::string status = world_.status(doc);
  EXPECT_EQ(status.rfind("processing|Trying again: [chunk doc] Failed to operation vector doc_id " +
                             std::to_string(doc) + ": ",
                         0),
            0u)
      << status;
  EXPECT_EQ(rows_of(doc), kept_rows);
  expect_rows_match_points(doc, 25);

  // Failing once, then the retry succeeds.
  int refusals = 1;
  index_.fake.on_embedding(
      [&refusals](const std::vector<std::string>& texts) -> std::optional<test_support::FakeResponse> {
        for (const auto& t : texts)
          if (t.find("topic22 ") != std::string::npos && refusals-- > 0)
            return test_support::FakeResponse::json(R"({"error":"rate limited"})", 429);
        return std::nullopt;
      });
  ASSERT_FALSE(run(doc, DocumentParseType::Update));
  ASSERT_TRUE(run(doc, DocumentParseType::Update));
  EXPECT_EQ(world_.status(doc), "completed|");
  expect_rows_match_points(doc, 25);
}

// An embedding model whose vectors are longer than the collection's: the document fails
// once, its message naming both sizes and the setting, and no point is written.
// An update's run tells its log each step it takes on the old chunks, in order.
TEST_F(ChunkDocument, AnUpdateLogsTheStepsOnItsOldChunks) {
  const auto doc = parsed_document(3);
  ASSERT_TRUE(run(doc, DocumentParseType::Create));
  test_support::LogCapture log;
  ASSERT_TRUE(run(doc, DocumentParseType::Update));
  std::vector<std::string> lines;
  for (const auto& e : log.events())
    if (e.target == "pipeline_job::task::chunk::document" &&
        (e.message.find("chunks") != std::string::npos || e.message.find("Preparing") != std::string::npos))
      lines.push_back(e.level + " " + e.message);
  const std::string id = std::to_string(doc);
  const std::vector<std::string> expected = {
      "debug [pipeline-job] [operation_psql_chunks] Preparing batch insert SQL for 3 chunks",
      "info [pipeline-job] [operation_psql_chunks] Deleting existing chunks for document_id: " + id,
      "info [pipeline-job] [operation_psql_chunks] Executing batch insert for 3 chunks. knowledge_document_id: " + id +
          ", parse_type: Update",
      "info [pipeline-job] [operation_psql_chunks] Successfully deleted existing chunks. knowledge_document_id: " + id +
          ", parse_type: Update",
      "debug [pipeline-job] [create_collection] Deleting old chunks for document: " + id,
  };
  std::vector<std::string> found;
  for (const auto& line : lines)
    if (std::find(expected.begin(), expected.end(), line) != expected.end()) found.push_back(line);
  EXPECT_EQ(found, expected);
}

TEST_F(ChunkDocument, VectorsOfAnotherSizeFailTheDocumentOnceNamingBothSizes) {
  const auto doc = parsed_document(25);
  index_.fake.set_embedding_dim(2 * IndexWorld::kDim);
  test_support::LogCapture logs;
  ASSERT_FALSE(run(doc, DocumentParseType::Create));
  const std::string mismatch = vector_db::dense_size_mismatch(
      {IndexWorld::kCollection, IndexWorld::kDim, vector_db::kUnrecordedSparseModel}, 2 * IndexWorld::kDim);
  EXPECT_EQ(world_.status(doc),
            "failed|[chunk doc] Failed to operation vector doc_id " + std::to_string(doc) + ": " + mismatch);
  std::size_t errors = 0;
  for (const auto& e : logs.events())
    if (e.level == "error" && e.message.find(mismatch) != std::string::npos) ++errors;
  EXPECT_GE(errors, 1u);
  EXPECT_LE(errors, 2u);
  EXPECT_TRUE(index_.points_of(doc).empty());
}

TEST_F(ChunkDocument, AnAttemptThatLostTheVectorServerTakesItsPointsBackOnceItReturns) {
  const auto doc = parsed_document(45);
  // The server ends while the second batch is embedded: the first batch is stored, the
  // second cannot be, and neither can the first be taken back until the server returns.
  std::atomic<bool> ended{false};
  index_.fake.on_embedding([&](const std::vector<std::string>& texts) -> std::optional<test_support::FakeResponse> {
    for (const auto& t : texts)
      if (t.find("topic25 ") != std::string::npos && !ended.exchange(true)) index_.server().kill_hard();
    return std::nullopt;
  });
  test_support::LogCapture log;
  std::optional<JobResult> result;
  std::thread job([&] { result = run(doc, DocumentParseType::Create); });
  const bool retrying = test_support::wait_until(
      [&] {
        for (const auto& e : log.events())
          if (e.message.starts_with("Failed to remove the points of a failed attempt, trying again")) return true;
        return false;
      },
      std::chrono::seconds(30));
  index_.server().start();
  job.join();
  ASSERT_TRUE(retrying);
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(*result);
  EXPECT_EQ(result->error().kind, JobError::Kind::Passing);
  EXPECT_EQ(world_.status(doc).rfind("processing|Trying again: ", 0), 0u) << world_.status(doc);
  EXPECT_EQ(rows_of(doc).size(), 0u);
  EXPECT_EQ(index_.points_of(doc).size(), 0u);
}

TEST_F(ChunkDocument, PointsCarryTheDocumentsOwnerWhoeverAskedAndOldOnesAreCorrected) {
  const auto doc = parsed_document(3);
  world_.run("INSERT INTO users (id, name) VALUES (99, 'editor') ON CONFLICT DO NOTHING");
  // An editor (user 99) asks for the run: the points are still the owner's (7).
  ASSERT_TRUE(run_sync(chunk::document::chunk_document(ChunkDoc{{99, 8, 70, doc}, DocumentParseType::Update})));
  for (const auto& [id, payload] : index_.points_of(doc)) EXPECT_EQ(payload["user_id"], 7) << id;

  // Points an earlier version wrote under the editor are given back to the owner; a note
  // of the same id keeps its own writer.
  auto client = index_.server().client();
  const std::string collection = IndexWorld::kCollection;
  ASSERT_TRUE(client.update_point_payload(collection, vector_db::document_points_filter(doc, 70), {{"user_id", 99}}));
  index_.add_note_point(70, doc, 55);
  auto corrected = chunk::correct_point_owners(seaorm_db::get_db(), client, collection);
  ASSERT_TRUE(corrected) << corrected.error();
  EXPECT_GE(corrected->points_read, 3u);
  EXPECT_EQ(corrected->documents_corrected, 1u);
  for (const auto& [id, payload] : index_.document_points_of(doc)) EXPECT_EQ(payload["user_id"], 7) << id;
  auto note = vector_db::note_points_filter(doc, 70);
  auto note_user = vector_db::note_points_filter(doc, 70);
  auto* by = note_user.add_must()->mutable_field();
  by->set_key("user_id");
  by->mutable_match()->set_integer(55);
  EXPECT_EQ(*client.count(collection, &note), 1u);
  EXPECT_EQ(*client.count(collection, &note_user), 1u);
  auto again = chunk::correct_point_owners(seaorm_db::get_db(), client, collection);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->documents_corrected, 0u);
}

TEST_F(ChunkDocument, StoredResultsThatCannotBeChunkedFailAndAnEmptyTreeCompletes) {
  const std::string no_result = "failed|FailedError: [chunk doc] Failed to get parsed result";
  const struct {
    const char* name;
    std::string metadata;
    std::string status;
  } cases[] = {
      {"metadata without the key", R"({"other": {"tree": []}})", no_result},
      {"metadata not an object", R"([1, 2])", no_result},
      {"tree not an array", R"({"fendrel": {"tree": {"a": 1}}})", no_result},
      {"no tree", R"({"fendrel": {"citation_blocks": []}})", no_result},
      {"empty tree, null citations", R"({"fendrel": {"tree": [], "citation_blocks": null}})", "completed|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto doc = world_.new_parsed_document("t.pdf", c.metadata);
    auto result = run(doc, DocumentParseType::Create);
    EXPECT_EQ(static_cast<bool>(result), c.status == "completed|");
    EXPECT_EQ(world_.status(doc), c.status);
    EXPECT_EQ(rows_of(doc).size(), 0u);
    EXPECT_EQ(index_.points_of(doc).size(), 0u);
  }
  // A document that does not exist: the job ends at once, not to be run again.
  auto missing = run(424242, DocumentParseType::Create);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, JobError::Kind::Aborted);
  EXPECT_EQ(missing.error().display(), "Stopped: document 424242 no longer exists");
}

// The database drops a session the chunk job writes on (its backend ended under it), once:
// while the chunk rows are written, the run fails as one that may pass (its points taken
// back, the document "processing" naming the cause) and the run again completes it; while
// the failure of a run that cannot succeed is written, the write is made again and the
// document ends failed, not "processing" with a job that is over.
TEST_F(ChunkDocument, ADroppedDatabaseSessionIsACauseThatMayPass) {
  world_.run("CREATE SEQUENCE chunk_drops");
  world_.run(
      "CREATE FUNCTION drop_session_once() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "IF nextval('chunk_drops') = 1 THEN PERFORM pg_terminate_backend(pg_backend_pid()); END IF; RETURN NEW; END $$");
  const std::string chunk_dropped =
      "processing|Trying again: [chunk doc] Failed to update psql chunk {}, query db error: Connection Error: The "
      "database server is not answering (it is restarting or stopped); repeat the request in a few seconds";
  const struct {
    const char* name;
    const char* table;
    const char* when;
    std::string metadata;
    JobError::Kind kind;
    std::string status;
    const char* then;
  } cases[] = {
      {"the chunk rows", "knowledge_chunks", "BEFORE INSERT",
       json{{"fendrel", parsed_result(3)}}.dump(), JobError::Kind::Passing, chunk_dropped, "completed|"},
      {"the failed status", "knowledge_documents", "BEFORE UPDATE",
       R"({"other": {}})", JobError::Kind::Failed, "failed|FailedError: [chunk doc] Failed to get parsed result",
       "failed|FailedError: [chunk doc] Failed to get parsed result"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    world_.run("SELECT setval('chunk_drops', 1, false)");
    const auto doc = world_.new_parsed_document("t.pdf", c.metadata);
    world_.run(std::string("CREATE TRIGGER drop_once ") + c.when + " ON " + c.table +
               " FOR EACH ROW EXECUTE FUNCTION drop_session_once()");
    auto first = run(doc, DocumentParseType::Create);
    world_.run(std::string("DROP TRIGGER drop_once ON ") + c.table);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().kind, c.kind);
    std::string status = c.status;
    if (auto at = status.find("{}"); at != std::string::npos) status.replace(at, 2, std::to_string(doc));
    EXPECT_EQ(world_.status(doc), status);
    EXPECT_EQ(index_.points_of(doc).size(), 0u);
    auto again = run(doc, DocumentParseType::Create);
    EXPECT_EQ(world_.status(doc), c.then);
  }
  world_.run("DROP FUNCTION drop_session_once(); DROP SEQUENCE chunk_drops");
}

// The document is deleted while its chunk job embeds the second batch, the first batch's
// points already stored: the job stops at once, is not run again, and leaves no point or row.
TEST_F(ChunkDocument, ADocumentDeletedWhileItsChunksAreEmbeddedLeavesNothing) {
  const auto doc = parsed_document(25);
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false, open = false;
    int second_batch_calls = 0;
  };
  auto gate = std::make_shared<Gate>();
  index_.fake.on_embedding([gate](const std::vector<std::string>& texts) -> std::optional<test_support::FakeResponse> {
    for (const auto& t : texts) {
      if (t.find("topic22 ") == std::string::npos) continue;
      std::unique_lock lock(gate->mutex);
      ++gate->second_batch_calls;
      gate->held = true;
      gate->changed.notify_all();
      gate->changed.wait_for(lock, std::chrono::seconds(30), [&] { return gate->open; });
    }
    return std::nullopt;
  });
  const std::string url = test_support::PgCluster::shared().create_database();
  auto conn = open_apalis(std::nullopt, url);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->push_blocking(ChunkDoc{{7, 8, 70, doc}, DocumentParseType::Create}));
  Handlers handlers;
  handlers.chunk_doc = chunk::document::handler();
  Monitor monitor = Monitor::from(*conn, handlers);
  std::size_t asked = 0;
  bool deleted = false;
  auto ended = [&] {
    return test_support::PgCluster::shared().query_one("SELECT string_agg(status, ',') FROM apalis_jobs",
                                                       url.substr(url.rfind('/') + 1));
  };
  ASSERT_TRUE(run_sync(pipeline_job_test::run_until({monitor}, [&] {
    if (!deleted) {
      std::unique_lock lock(gate->mutex);
      if (!gate->held || index_.points_of(doc).size() < 20) return false;
      world_.run("DELETE FROM knowledge_documents WHERE id = " + std::to_string(doc));
      asked = running_jobs::stop_jobs_of_deleted_documents(seaorm_db::get_db());
      gate->open = true;
      gate->changed.notify_all();
      deleted = true;
      return false;
    }
    return ended() == "Killed";
  })));
  EXPECT_EQ(asked, 1u);
  EXPECT_EQ(gate->second_batch_calls, 1);  // not run again
  EXPECT_TRUE(index_.points_of(doc).empty());
  EXPECT_EQ(rows_of(doc).size(), 0u);
  EXPECT_EQ(world_.one("SELECT count(*) FROM knowledge_chunks WHERE document_id = " + std::to_string(doc)), "0");
}

}  // namespace
