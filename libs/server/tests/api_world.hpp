/*
 * Lets tests send requests straight into the assembled router and compare the replies with what
 * reached the database and the vector store. `SetUpTestSuite` starts the parts in order of
 * dependence and leaves them in static members that the tests of a suite share, so data written by
 * one test is seen by the next. `member` provides a user and key through the real routes, `call`
 * sends requests with that key, and the SQL and point helpers look behind the API.
 * `IndexingApiWorld` wraps the same setup with a model fake and its settings.
 */
#pragma once
// The world of the API route tests over real parts: a migrated throwaway database, the
// real vector server as the process's vector store with a fresh chunk collection, and
// the router as the program assembles it with real API keys, its job queue on a database
// of its own. One per test binary.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "conf/config.hpp"
#include "migration/migrator.hpp"
#include "pipeline_job/apalis.hpp"
#include "seaorm_db/migrator.hpp"
#include "server/app.hpp"
#include "server/db_caller_lookup.hpp"
#include "test_support/config_env.hpp"
#include "test_support/model_fake.hpp"
#include "test_support/pg_cluster.hpp"
#include "test_support/vector_server.hpp"
#include "vector_db/chunk_point.hpp"
#include "vector_db/json_payload.hpp"
#include "vector_db/qdrant.hpp"

namespace api_test {

using namespace server;
using nlohmann::json;

// Given to both the key seal and the caller lookup, which have to share it for the keys issued at
// login to be recognised on later requests.
const std::string kSecret = "users-test-secret";

struct Reply {
  unsigned status = 0;
  std::string body;
  // Parsing is told not to throw: a body that is not JSON gives a discarded value. `message` still
  // needs a JSON object, because `value` throws on anything else.
  json j() const { return json::parse(body, nullptr, false); }
  std::string message() const { return j().value("message", ""); }
};

class ApiWorld : public ::testing::Test {
 protected:
  // A failed ASSERT only returns from this function, so the members assigned after it keep their
  // null or empty values. The configuration is filled in before the router is built.
  static void SetUpTestSuite() {
    test_support::fill_config_environment();
    vectors_ = new test_support::VectorServer();
    collection_ = test_support::unique_collection("api");
    conf::update_config([](conf::Config& c) {
      c.base_uri = "/v1/api";
      c.disable_key = false;
      c.mode = conf::Mode::Server;
      c.qdrant_url = vectors_->url();
      c.qdrant_api_key = "";
      c.qdrant_chunk_collection_name = collection_;
    });
    // The 8 is the vector length, which `add_point` and the settings of `IndexingApiWorld` have to
    // match.
    auto made = vectors_->client().create_doc_collection(collection_, 8, 100);
    ASSERT_TRUE(made) << made.error().text();
    // The process id keeps test binaries that run at the same time on different databases.
    db_name_ = "api_" + std::to_string(::getpid());
    auto url = test_support::PgCluster::shared().create_database(db_name_);
    db_url_ = url;
    db_ = new seaorm_db::DatabaseConnection(*seaorm_db::DatabaseConnection::open(url));
    // The schema has to exist before any request or SQL helper touches the tables.
    auto m = migration::Migrator::up(*db_);
    ASSERT_TRUE(m.has_value()) << m.error().display();
    seal_ = std::make_shared<const KeySeal>(kSecret);
    auto lookup = std::make_shared<DbCallerLookup>(*db_, kSecret);
    queue_name_ = "api_queue_" + std::to_string(::getpid());
    auto queue =
        pipeline_job::open_apalis(std::nullopt, test_support::PgCluster::shared().create_database(queue_name_));
    ASSERT_TRUE(queue.has_value()) << queue.error();
    AppState state{chats_, *db_, lookup, *queue};
    state.keys = seal_;
    // The configuration is passed as a function instead of a snapshot, so a caller of it sees
    // later changes, such as those `IndexingApiWorld` makes after this setup.
    router_ = new Router(build_app(state, [] { return conf::config(); }).first);
  }
  static void TearDownTestSuite() {
    // The router goes first, before the database connection and vector server it was built to work
    // with.
    delete router_;
    delete db_;
    delete vectors_;
  }

  static Reply call(http::verb method, const std::string& path, const std::string& key = "",
                    const std::string& body = "", const std::string& content_type = "application/json") {
    // The prefix must equal the `base_uri` set during setup, so tests pass paths such as
    // "/user/new". The 11 is Beast's notation for HTTP/1.1.
    Request req{method, "/v1/api" + path, 11};
    // An empty key sends no Authorization header at all, which is how tests make an anonymous
    // request.
    if (!key.empty()) req.set(http::field::authorization, "Bearer " + key);
    if (!body.empty()) req.set(http::field::content_type, content_type);
    req.body() = body;
    // Must follow the body assignment, since it derives the Content-Length header from the body.
    req.prepare_payload();
    auto r = call_blocking(*router_, std::move(req));
    return {static_cast<unsigned>(r.status()), r.body()};
  }
  // Runs on the suite's database without passing through the API, so a test can check or prepare
  // rows independently of the routes.
  static std::string sql(const std::string& q) { return test_support::PgCluster::shared().query_one(q, db_name_); }
  static std::string queue_sql(const std::string& q) {
    return test_support::PgCluster::shared().query_one(q, queue_name_);
  }

  // Signs a user up and logs in: (user id, key).
  static std::pair<std::int64_t, std::string> member(const std::string& name,
                                                     const std::string& password = "pass-word") {
    // The same JSON serves sign-up and login. The name has to satisfy the sign-up rules and be
    // unused in this suite, or the first call does not answer 200.
    const std::string creds = json{{"name", name}, {"password", password}}.dump();
    auto made = call(http::verb::post, "/user/new", "", creds);
    EXPECT_EQ(made.status, 200u) << made.body;
    auto in = call(http::verb::post, "/user/auth/login", "", creds);
    EXPECT_EQ(in.status, 200u) << in.body;
    // Ids travel as strings in the API's JSON, hence the conversion back to an integer.
    return {std::stoll(in.j()["data"]["id"].get<std::string>()), in.j()["data"]["api_key"].get<std::string>()};
  }
  // One chunk point of a knowledge base in the test collection.
  static void add_point(std::int64_t team, std::int64_t kb, std::int64_t user, std::int64_t document = 1) {
    auto payload = vector_db::to_payload({{"team_id", team},
                                          {"knowledge_base_id", kb},
                                          {"user_id", user},
                                          {"document_id", document},
                                          {"chunk_index", 0},
                                          {"text", "t"},
                                          {"file_name", "f"},
                                          {"section_name", ""},
                                          {"purposes", {"knowledge_qa"}}});
    // The dense vector has eight equal components to fit the collection, and the sparse one a
    // single entry. Points added here therefore differ by payload and id, not by vector.
    auto r = vectors_->client().insert_points(
        collection_, {vector_db::make_chunk_point(vector_db::new_point_uuid(), *payload, std::vector<float>(8, 0.5f),
                                                  {{1}, {1.0f}})});
    ASSERT_TRUE(r) << r.error().text();
  }
  static std::uint64_t count_points(std::int64_t kb) {
    auto filter = vector_db::integer_should_filter("knowledge_base_id", {kb});
    return *vectors_->client().count(collection_, &filter);
  }
  // Payloads of the points whose integer payload `key` equals `value`, by point id.
  static std::map<std::string, json> points_where(const std::string& key, std::int64_t value) {
    qdrant::ScrollPoints request;
    request.set_collection_name(collection_);
    // One request is made and no further page is fetched, so this limit is also the most points
    // the helper can return.
    request.set_limit(100000);
    request.mutable_with_payload()->set_enable(true);
    auto* field = request.mutable_filter()->add_must()->mutable_field();
    field->set_key(key);
    field->mutable_match()->set_integer(value);
    auto answer = vectors_->client().scroll(request);
    // A failed scroll marks the test as failed but does not stop it; the caller then gets an empty
    // map.
    EXPECT_TRUE(answer) << answer.error().text();
    std::map<std::string, json> out;
    if (answer)
      for (const auto& p : answer->result()) out[p.id().uuid()] = vector_db::to_json(p.payload());
    return out;
  }
  // A knowledge base written straight into the table.
  static std::int64_t add_base(std::int64_t team, std::int64_t creator) {
    // The counter is shared by all calls in the process and is raised before use, so the first
    // base gets id 700001 and hash 'h-700001'. Names repeat, while ids and hashes do not.
    static std::int64_t next = 700000;
    const std::int64_t kb = ++next;
    // `RETURNING id` makes the insert yield a row, because `sql` goes through `query_one`.
    sql("INSERT INTO knowledge_base (id, team_id, created_by_user_id, name, hash) VALUES (" + std::to_string(kb) +
        ", " + std::to_string(team) + ", " + std::to_string(creator) + ", 'papers', 'h-" + std::to_string(kb) +
        "') RETURNING id");
    return kb;
  }
  static std::int64_t default_team(std::int64_t user) {
    // Depends on sign-up having created the user's default team; with no such row there is no
    // number to convert.
    return std::stoll(
        sql("SELECT id FROM teams WHERE created_by_user_id = " + std::to_string(user) + " AND is_default"));
  }

  // Held through raw pointers so that setup and teardown fix the order of creation and
  // destruction, instead of leaving it to static destruction at process exit.
  static inline test_support::VectorServer* vectors_ = nullptr;
  static inline std::string collection_;
  static inline std::string db_name_;
  static inline std::string db_url_;
  static inline std::string queue_name_;
  static inline seaorm_db::DatabaseConnection* db_ = nullptr;
  static inline std::shared_ptr<const KeySeal> seal_;
  static inline Router* router_ = nullptr;
  // The router's registry of running chat turns (copies share it).
  static inline ChatManager chats_;
};

// One paragraph of a document tree as the document-AI service gives it, on page 1.
inline json text_node(const std::string& text, const char* type) {
  // The text and type vary, while the layout data is fixed filler of the expected shape. Tests
  // should not read meaning into the coordinates.
  return {{"text", text},
          {"type", type},
          {"stage", "unknown"},
          {"page_no", 1},
          {"display", {{"top", 0}, {"left", 0}, {"right", 0}, {"bottom", 0}, {"page_width", 0}, {"page_height", 0}}},
          {"positions", {{"bbox", {{1, 2, 3, 4}}}, {"page_no", {1}}, {"page_height", 800}, {"page_width", 600}}}};
}

// A parsed result of one section, "Results", holding `words`.
inline json tree_of(const std::string& words) {
  // The tree is a flat list in reading order: the title node comes first and the text node follows
  // it as the section's content.
  return {{"tree", {text_node("Results", "SECTION-TITLE"), text_node(words, "SECTION-TEXT")}}, {"citation_blocks", {}}};
}

// The API world with an embedding endpoint (the shared model fake, 8 dimensions) and the
// BM42 stand-in as sparse embedder: for routes that index what they store.
class IndexingApiWorld : public ApiWorld {
 protected:
  // This hides the base class's static function, and GoogleTest calls just this one, so the base
  // setup has to be called explicitly. The model directory is put into the environment before that
  // call, so it is in place when the router is built.
  static void SetUpTestSuite() {
    const char* src = std::getenv("VELMORA_SOURCE_DIR");
    ASSERT_NE(src, nullptr) << "VELMORA_SOURCE_DIR must name the source tree (BM42 stand-in model)";
    ::setenv("BM42_MODEL_DIR", (std::string(src) + "/libs/sparse-emb/tests/data/bm42-standin").c_str(), 1);
    // The fake's 8 dimensions, `vector_size` below and the collection made by the base setup must
    // agree, or the vectors would not fit the collection.
    fake_ = new test_support::ModelFake(8);
    ApiWorld::SetUpTestSuite();
    // Applied after the base setup, which changes other settings of the same configuration; the
    // fake must already exist to supply its address.
    conf::update_config([](conf::Config& c) {
      c.embedding_endpoint = fake_->base_url();
      c.embedding_model = "embedder";
      c.vector_size = 8;
      c.chunk_size = 512;
      c.chunk_overlap = 0;
    });
  }
  static void TearDownTestSuite() {
    // The router is torn down before the fake, so the endpoint outlives the code configured to
    // call it.
    ApiWorld::TearDownTestSuite();
    delete fake_;
    fake_ = nullptr;
  }

  static inline test_support::ModelFake* fake_ = nullptr;
};

}  // namespace api_test
