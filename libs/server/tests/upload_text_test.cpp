// Web pages and texts added through POST "/knowledge_documents/upload" and processed
// within the request, against a real database, the real vector server, the embedding
// fake and a loopback page server: rows, history, chunk rows matching points, repeats,
// failures and their re-processing, vector-only uploads, the page-fetch policy, and a
// queued text finished by the real chunk-text worker.
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "kb_world.hpp"
#include "pipeline_job/monitor.hpp"
#include "pipeline_job/task/chunk/text.hpp"
#include "seaorm_db/connection.hpp"
#include "test_support/fake_http.hpp"
#include "test_support/model_fake.hpp"
#include "test_support/vector_server.hpp"
#include "utils/str.hpp"
#include "vector_db/json_payload.hpp"
#include "vector_db/qdrant.hpp"

namespace {

using namespace kb_test;
using nlohmann::json;

const std::string kUpload = "/v1/api/knowledge_documents/upload";
const std::string kBoundary = "text-upload-boundary";

class UploadText : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* src = std::getenv("VELMORA_SOURCE_DIR");
    ASSERT_NE(src, nullptr);
    ::setenv("BM42_MODEL_DIR", (std::string(src) + "/libs/sparse-emb/tests/data/bm42-standin").c_str(), 1);
    auto& w = World::get();
    vectors_ = new test_support::VectorServer();
    fake_ = new test_support::ModelFake(8);
    pages_ = new test_support::FakeHttpServer();
    collection_ = test_support::unique_collection("upload_text");
    conf::update_config([](conf::Config& c) {
      c.qdrant_url = vectors_->url();
      c.qdrant_api_key = "";
      c.qdrant_chunk_collection_name = collection_;
      c.vector_size = 8;
      c.embedding_endpoint = fake_->base_url();
      c.embedding_model = "embedder";
      c.infinity_api_key = "sk-test";
      c.url_fetch_allow_private = true;  // the page server is on loopback
    });
    migration::install();
    seaorm_db::connection::get_db_with_url(test_support::PgCluster::shared().url(w.database()));
    w.base(9101, kT1, kAlice, "texts");
    w.base(9102, kT1, kAlice, "more texts");
  }
  static void TearDownTestSuite() {
    delete pages_;
    delete fake_;
    delete vectors_;
  }
  void SetUp() override {
    fake_->on_embedding(nullptr);
    conf::update_config([](conf::Config& c) { c.url_fetch_allow_private = true; });
  }

  static Reply upload(const json& params, const std::string& key = kAliceKey) {
    const std::string body = "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"params\"\r\n\r\n" +
                             params.dump() + "\r\n--" + kBoundary + "--\r\n";
    return World::get().call(http::verb::post, kUpload, key, body, "multipart/form-data; boundary=" + kBoundary);
  }
  static json text_params(std::int64_t kb, const std::string& content, json extra = json::object()) {
    json p = {{"team_id", "100"},
              {"knowledge_base_id", std::to_string(kb)},
              {"document_purpose", {"knowledge_qa", "summarization"}},
              {"tags", {"t"}},
              {"upload_type", {{"type", "text"}, {"content", content}, {"section_name", "Intro"}}}};
    p.update(extra);
    return p;
  }
  // The points of a document: id -> payload.
  static std::map<std::string, json> points_of(std::int64_t document_id) {
    qdrant::ScrollPoints request;
    request.set_collection_name(collection_);
    request.set_limit(10000);
    request.mutable_with_payload()->set_enable(true);
    auto* field = request.mutable_filter()->add_must()->mutable_field();
    field->set_key("document_id");
    field->mutable_match()->set_integer(document_id);
    std::map<std::string, json> out;
    auto answer = vectors_->client().scroll(request);
    if (!answer) return out;
    for (const auto& p : answer->result()) out[p.id().uuid()] = vector_db::to_json(p.payload());
    return out;
  }
  // chunk_id -> (chunk_index, stored record) of the document's rows.
  static std::map<std::string, std::pair<int, json>> rows_of(const std::string& doc) {
    const std::string text = World::get().scalar(
        "SELECT coalesce(json_agg(json_build_array(chunk_id, chunk_index, chunk_text))::text, '[]') FROM "
        "knowledge_chunks WHERE document_id = " + doc);
    std::map<std::string, std::pair<int, json>> out;
    for (const auto& r : json::parse(text)) out[r[0]] = {r[1].get<int>(), json::parse(r[2].get<std::string>())};
    return out;
  }
  static void expect_rows_match_points(const std::string& doc, std::size_t count) {
    auto rows = rows_of(doc);
    auto points = points_of(std::stoll(doc));
    ASSERT_EQ(rows.size(), count);
    ASSERT_EQ(points.size(), count);
    for (const auto& [id, row] : rows) {
      ASSERT_TRUE(points.count(id)) << id;
      EXPECT_EQ(points[id]["chunk_index"], row.first);
      EXPECT_EQ(points[id]["text"], row.second["text"]);
      EXPECT_EQ(points[id]["purposes"], json({"knowledge_qa", "summarization"}));
    }
  }
  static std::string status_of(const std::string& doc) {
    return World::get().scalar("SELECT status::text || '|' || coalesce(status_message, '') FROM knowledge_documents "
                               "WHERE id = " + doc);
  }

  static inline test_support::VectorServer* vectors_ = nullptr;
  static inline test_support::ModelFake* fake_ = nullptr;
  static inline test_support::FakeHttpServer* pages_ = nullptr;
  static inline std::string collection_;
};

TEST_F(UploadText, ATextIsStoredChunkedIndexedAndCompletedWithinTheRequest) {
  auto& w = World::get();
  auto r = upload(text_params(9101, "A pasted \"text\"\nabout enzymes"));
  ASSERT_EQ(r.status, 200u) << r.body;
  const json d = r.json()["data"];
  EXPECT_EQ(r.json()["message"], "Upload Success.");
  EXPECT_EQ(d["status"], "completed");
  EXPECT_EQ(d["title"], "A pasted \"text\"\nabout enzymes");
  EXPECT_EQ(d["source_type"], "api_input");
  EXPECT_EQ(d["doc_type"], "text");
  const std::string id = d["id"];
  EXPECT_EQ(w.scalar("SELECT string_agg(status::text || ':' || coalesce(status_message, ''), ',' ORDER BY id) FROM "
                     "knowledge_document_history WHERE document_id = " + id),
            "processing:Processing text content,completed:");
  EXPECT_EQ(w.scalar("SELECT metadata::text || '|' || hash_md5 || '|' || file_size FROM knowledge_documents WHERE id = " + id),
            R"({"description": null, "content_type": "text/plain"}|)" +
                utils::str::md5sum("A pasted \"text\"\nabout enzymes") + "|29");
  expect_rows_match_points(id, 1);
  EXPECT_EQ(w.scalar("SELECT page_no::text || '|' || metadata::text || '|' || chunk_text FROM knowledge_chunks WHERE "
                     "document_id = " + id),
            R"({1}|{}|{"positions":{"bbox":[],"page_height":0,"page_no":[1],"page_width":0},"section_name":"Intro",)"
            R"("text":"A pasted \"text\"\nabout enzymes","type":"SECTION-TEXT"})");
  EXPECT_EQ(w.scalar("SELECT count(*) FROM vector_info WHERE created_by_user_id = 10"), "1");

  // The same text again: the same document, purposes merged, nothing new written.
  const auto points = points_of(std::stoll(id));
  json again = text_params(9101, "A pasted \"text\"\nabout enzymes");
  again["document_purpose"] = {"note"};
  auto repeat = upload(again);
  ASSERT_EQ(repeat.status, 200u) << repeat.body;
  EXPECT_EQ(repeat.json()["data"]["id"], id);
  EXPECT_EQ(w.scalar("SELECT purposes::text FROM knowledge_documents WHERE id = " + id), "{knowledge_qa,summarization,note}");
  EXPECT_EQ(points_of(std::stoll(id)), points);

  // Into another knowledge base it is a new document; an empty text completes without chunks.
  auto other = upload(text_params(9102, "A pasted \"text\"\nabout enzymes"));
  ASSERT_EQ(other.status, 200u) << other.body;
  EXPECT_NE(other.json()["data"]["id"], id);
  auto empty = upload(text_params(9102, ""));
  ASSERT_EQ(empty.status, 200u) << empty.body;
  EXPECT_EQ(empty.json()["data"]["status"], "completed");
  EXPECT_EQ(rows_of(empty.json()["data"]["id"]).size(), 0u);
}

TEST_F(UploadText, AFailedTextIsMarkedFailedAndProcessedAgainByTheNextUpload) {
  fake_->on_embedding([](const std::vector<std::string>&) -> std::optional<test_support::FakeResponse> {
    return test_support::FakeResponse::json(R"({"error":"quota"})", 429);
  });
  const auto before = World::get().count("SELECT count(*) FROM knowledge_documents");
  auto failed = upload(text_params(9101, "embedding refused here"));
  EXPECT_EQ(failed.status, 500u) << failed.body;
  ASSERT_EQ(World::get().count("SELECT count(*) FROM knowledge_documents"), before + 1);
  const std::string id = World::get().scalar("SELECT max(id) FROM knowledge_documents");
  EXPECT_EQ(status_of(id).rfind("failed|", 0), 0u) << status_of(id);
  EXPECT_EQ(points_of(std::stoll(id)).size(), 0u);

  fake_->on_embedding(nullptr);
  auto retried = upload(text_params(9101, "embedding refused here"));
  ASSERT_EQ(retried.status, 200u) << retried.body;
  EXPECT_EQ(retried.json()["data"]["id"], id);
  EXPECT_EQ(status_of(id), "completed|");
  expect_rows_match_points(id, 1);
}

TEST_F(UploadText, PagesAreFetchedUnderThePolicy) {
  pages_->route("GET", "/article", [](const test_support::FakeRequest&) {
    return test_support::FakeResponse::text("caf\xE9 page", 200, "text/html; charset=latin1");
  });
  const json page = {{"type", "url"}, {"url", pages_->base_url() + "/article"}, {"title", "Article"}};
  auto r = upload(text_params(9101, "", {{"upload_type", page}}));
  ASSERT_EQ(r.status, 200u) << r.body;
  const json d = r.json()["data"];
  EXPECT_EQ(d["source_type"], "web_scrape");
  EXPECT_EQ(d["title"], "Article");
  EXPECT_EQ(d["status"], "completed");
  const std::string id = d["id"];
  EXPECT_EQ(World::get().scalar("SELECT content FROM knowledge_documents WHERE id = " + id), "caf\u00e9 page");
  expect_rows_match_points(id, 1);
  EXPECT_EQ(points_of(std::stoll(id)).begin()->second["section_name"], "");

  // Server mode without the setting: a loopback page is refused before any request.
  conf::update_config([](conf::Config& c) { c.url_fetch_allow_private = false; });
  pages_->clear_requests();
  const auto before = World::get().count("SELECT count(*) FROM knowledge_documents");
  const json other = {{"type", "url"}, {"url", pages_->base_url() + "/article?x=1"}};
  auto refused = upload(text_params(9102, "", {{"upload_type", other}}));
  EXPECT_EQ(refused.status, 500u);
  EXPECT_EQ(refused.json()["message"], "Failed to fetch URL content: send request error");
  EXPECT_TRUE(pages_->requests().empty());
  EXPECT_EQ(World::get().count("SELECT count(*) FROM knowledge_documents"), before);
  const json ftp = {{"type", "url"}, {"url", "ftp://127.0.0.1/x"}};
  conf::update_config([](conf::Config& c) { c.url_fetch_allow_private = true; });
  EXPECT_EQ(upload(text_params(9102, "", {{"upload_type", ftp}})).json()["message"],
            "Failed to fetch URL content: send request error");
}

TEST_F(UploadText, VectorOnlyUploadsWritePointsUnderAFreshNegativeIdEachTime) {
  const auto documents = World::get().count("SELECT count(*) FROM knowledge_documents");
  std::set<std::string> ids;
  for (int i = 0; i < 2; ++i) {
    auto r = upload(text_params(9101, "vector only words", {{"vector_only", true}}));
    ASSERT_EQ(r.status, 200u) << r.body;
    const std::string id = r.json()["data"]["id"];
    ASSERT_EQ(id.front(), '-');
    ids.insert(id);
    const auto points = points_of(std::stoll(id));
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points.begin()->second["purposes"], json({"knowledge_qa", "summarization"}));
  }
  EXPECT_EQ(ids.size(), 2u);
  EXPECT_EQ(World::get().count("SELECT count(*) FROM knowledge_documents"), documents);
  EXPECT_EQ(World::get().count("SELECT count(*) FROM knowledge_chunks WHERE document_id < 0"), 0);
}

TEST_F(UploadText, AQueuedTextIsFinishedByTheRealWorker) {
  auto r = upload(text_params(9102, "queued for the worker", {{"is_async", true}}));
  ASSERT_EQ(r.status, 200u) << r.body;
  const std::string id = r.json()["data"]["id"];
  EXPECT_EQ(status_of(id), "pending|");
  auto queue = pipeline_job::open_apalis(std::nullopt, test_support::PgCluster::shared().url(World::get().queue_database()));
  ASSERT_TRUE(queue) << queue.error();
  pipeline_job::Handlers handlers;
  handlers.chunk_text = pipeline_job::task::chunk::text::handler();
  auto monitor = pipeline_job::Monitor::from(*queue, handlers);
  boost::asio::io_context io;
  boost::asio::co_spawn(io, monitor.run(), boost::asio::detached);
  std::thread runner([&io] { io.run(); });
  for (int i = 0; i < 600 && status_of(id).rfind("completed", 0) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  boost::asio::co_spawn(io, monitor.stop(), boost::asio::detached);
  runner.join();
  EXPECT_EQ(status_of(id), "completed|");
  EXPECT_EQ(World::get().scalar("SELECT title FROM knowledge_documents WHERE id = " + id), "queued for the worker");
  // The job stores the chunk's plain text.
  EXPECT_EQ(World::get().scalar("SELECT chunk_text FROM knowledge_chunks WHERE document_id = " + id),
            "queued for the worker");
  EXPECT_EQ(points_of(std::stoll(id)).size(), 1u);
}

}  // namespace
