// The two search routes over the assembled router with real API keys, a throwaway
// database, the real vector server and the model fake: what each caller may find at both
// levels of both routes, the answer shapes, and the bodies refused before any search.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

#include "api_world.hpp"
#include "migration/migrator.hpp"
#include "seaorm_db/connection.hpp"
#include "test_support/fake_http.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/model_fake.hpp"

namespace api_test {
namespace {

using Ids = std::set<std::string>;

// Fixture whose database, vector collection, fakes and users are created once and shared by the
// tests in this suite. A test that changes a row, a point, a fake's route or the configuration
// therefore has to put it back or set what it needs itself. The cast: A owns document 11 and the
// inactive 12, B owns 21 and 22, the solo user owns 31 but has been taken out of its team, and the
// administrator owns none.
class SearchApi : public ApiWorld {
 protected:
  static void SetUpTestSuite() {
    // The vectors have 8 dimensions, the same size add_document passes to ModelFake::embed. The
    // embedding-failure test changes this size on purpose and sets it back to 8.
    fake_ = new test_support::ModelFake(8);
    outside_ = new test_support::FakeHttpServer();
    // The last argument of setenv is 1, so a value inherited from the developer's shell is
    // overwritten and the tests talk to the fakes.
    auto set = [](const char* k, const std::string& v) { ::setenv(k, v.c_str(), 1); };
    // The web and scholarly services, set before any thread runs.
    for (const char* v : {"JINA_SEARCH_URL", "ARXIV_API_URL", "NCBI_EUTILS_URL", "SERPAPI_URL"})
      set(v, outside_->base_url());
    set("EMBEDDING_ENDPOINT", fake_->base_url());
    set("RERANKER_ENDPOINT", fake_->base_url());
    set("LLM_ENDPOINT", fake_->base_url());
    set("EMBEDDING_MODEL", "embedder");
    set("RERANKER_MODEL", "ranker");
    set("LLM_MODEL_NAME", "planner");
    set("INFINITY_API_KEY", "sk-test");
    set("RERANKER_THRESHOLD", "0");
    set("MAX_UPLOAD_SIZE_MB", "1");
    // ASSERT_NE returns from this function when the variable is missing, so none of the users or
    // documents below would be created.
    const char* src = std::getenv("VELMORA_SOURCE_DIR");
    ASSERT_NE(src, nullptr);
    set("BM42_MODEL_DIR", std::string(src) + "/libs/sparse-emb/tests/data/bm42-standin");
    // The order matters here: the environment must be complete before the base class builds its
    // world, and that world supplies db_url_, which the connection below needs.
    ApiWorld::SetUpTestSuite();
    migration::install();
    seaorm_db::connection::get_db_with_url(db_url_);

    // Each member call yields a user id and an API key, which std::tie stores in the two static
    // fields.
    std::tie(a_, a_key_) = member("ann-search");
    std::tie(b_, b_key_) = member("bea-search");
    std::tie(solo_, solo_key_) = member("solo-search");
    std::tie(admin_, admin_key_) = member("root-search");
    // The administrator is an ordinary member until this flag is set, so the user is created first
    // and promoted afterwards.
    sql("UPDATE users SET system_admin = true WHERE id = " + std::to_string(admin_) + " RETURNING id");
    team_b_ = default_team(b_);
    const auto kb_a = add_base(default_team(a_), a_);
    kb_b_ = add_base(team_b_, b_);
    const auto kb_solo = add_base(default_team(solo_), solo_);
    // The membership is removed after the base was added to the team. The solo user is then in no
    // team but still the creator of document 31, which the tests expect it to find.
    sql("DELETE FROM team_users WHERE user_id = " + std::to_string(solo_) + " RETURNING user_id");
    // Document ids are fixed numbers rather than generated ones, so that the tests can spell out
    // the expected sets. Document 12 is the one stored as inactive.
    add_document(11, kb_a, default_team(a_), a_, true);
    add_document(12, kb_a, default_team(a_), a_, false);
    add_document(21, kb_b_, team_b_, b_, true);
    add_document(22, kb_b_, team_b_, b_, true);
    add_document(31, kb_solo, default_team(solo_), solo_, true);
  }
  // The base class is torn down first, while the fake servers its world was pointed at still
  // exist; they are deleted after it.
  static void TearDownTestSuite() {
    ApiWorld::TearDownTestSuite();
    delete fake_;
    delete outside_;
  }
  // Runs before each test, so counts of model calls start from zero. It does not touch outside_:
  // tests that look at the requests made there clear them first.
  void SetUp() override { fake_->http().clear_requests(); }

  // A document with one chunk point and its chunk row.
  static void add_document(std::int64_t id, std::int64_t kb, std::int64_t team, std::int64_t user, bool active) {
    // Writes a document in three places that must agree: the document row, the vector point and
    // the chunk row. The point's uuid is stored as the row's chunk_id, and both carry chunk index
    // 0, because the search joins hits to rows by the one or the other depending on the level
    // asked for.
    const std::string ids = std::to_string(id);
    sql("INSERT INTO knowledge_documents (id, knowledge_base_id, title, source_type, doc_type, splitter_name, "
        "created_by_user_id, status, purposes, is_active) VALUES (" +
        ids + ", " + std::to_string(kb) + ", 'd" + ids + "', 'file_upload', 'pdf', 'token', " + std::to_string(user) +
        ", 'completed', '{knowledge_qa}', " + (active ? "true" : "false") + ") RETURNING id");
    // The id ends the text, so a query of "protein folding study 21" repeats the chunk of document
    // 21 word for word and ranks it before 22.
    const std::string text = "protein folding study " + ids;
    const std::string uuid = vector_db::new_point_uuid();
    auto payload = vector_db::to_payload({{"team_id", team},
                                          {"knowledge_base_id", kb},
                                          {"user_id", user},
                                          {"document_id", id},
                                          {"chunk_index", 0},
                                          {"text", text},
                                          {"file_name", "d" + ids + ".pdf"},
                                          {"section_name", "s"},
                                          {"purposes", {"knowledge_qa"}}});
    // The dense vector comes from the fake's own embed function. The sparse part, {{1}, {1.0f}},
    // is the same for all points here, so it does not tell one document from another.
    auto r = vectors_->client().insert_points(
        collection_,
        {vector_db::make_chunk_point(uuid, *payload, test_support::ModelFake::embed(text, 8), {{1}, {1.0f}})});
    // This assertion leaves add_document alone, not the setup that called it; the chunk row is
    // then not written, while the setup goes on.
    ASSERT_TRUE(r) << r.error().text();
    sql("INSERT INTO knowledge_chunks (document_id, chunk_id, chunk_index, chunk_text) VALUES (" + ids + ", '" + uuid +
        "', 0, '" + text + "') RETURNING id");
  }

  // Takes the path below /knowledge_document and serialises the body. Tests that need malformed
  // JSON or another content type use call directly, since a json value cannot express them.
  static Reply search(const std::string& path, const std::string& key, json body) {
    return call(http::verb::post, "/knowledge_document" + path, key, body.dump());
  }

  // The document ids of a successful answer, whichever slot holds them.
  static Ids found(const Reply& r, const std::string& path, const char* level) {
    EXPECT_EQ(r.status, 200u) << r.body;
    const json j = r.j();
    // The older route answers the list itself as data. The unified route has a slot per level, so
    // "doc" reads kb_docs and "chunk" reads kb_chunks.
    json items = path == "/search" ? j["data"] : j["data"][std::string("kb_") + level + "s"];
    // Collecting into a set drops order and duplicates: a document found through two chunks counts
    // once. Tests that care about order or number look at the answer themselves.
    Ids out;
    for (const auto& item : items) out.insert(item["doc"]["id"].get<std::string>());
    return out;
  }

  // Raw pointers owned by the suite: created in SetUpTestSuite and deleted in TearDownTestSuite,
  // because the servers have to live across the tests and not per fixture object.
  static inline test_support::ModelFake* fake_ = nullptr;
  static inline test_support::FakeHttpServer* outside_ = nullptr;
  static inline std::int64_t a_ = 0, b_ = 0, solo_ = 0, admin_ = 0, team_b_ = 0, kb_b_ = 0;
  static inline std::string a_key_, b_key_, solo_key_, admin_key_;
};

// Runs every combination of 5 callers, 2 routes, 2 levels and 4 filters, 80 searches in all,
// against one table of expected ids.
TEST_F(SearchApi, EachCallerFindsOnlyWhatItMayReadOnBothRoutesAndLevels) {
  // The set "all" leaves out 12: an inactive document is hidden even from the administrator.
  const Ids a = {"11"}, b = {"21", "22"}, own = {"31"}, all = {"11", "21", "22", "31"}, none = {};
  struct Filter {
    const char* name;
    json extra;
  };
  // The three lists all point at B's data. They may narrow what a caller can read but never widen
  // it, so the member of A gets an empty answer, not an error and not B's documents.
  const std::vector<Filter> filters = {
      {"no lists", json::object()},
      {"B's knowledge base", {{"knowledge_base_ids", {std::to_string(kb_b_)}}}},
      {"team B", {{"team_ids", {std::to_string(team_b_)}}}},
      {"B's user", {{"user_ids", {std::to_string(b_)}}}},
  };
  struct Row {
    const char* who;
    std::string key;
    bool local;
    std::vector<Ids> expected;  // per filter
  };
  // The expected sets stand in the order of the filters above; adding or moving a filter means
  // changing each row. In local mode A's key finds the same as the administrator's.
  const std::vector<Row> rows = {
      {"member of A", a_key_, false, {a, none, none, none}},
      {"member of B", b_key_, false, {b, b, b, b}},
      {"user in no team", solo_key_, false, {own, none, none, none}},
      {"administrator", admin_key_, false, {all, b, b, b}},
      {"local mode", a_key_, true, {all, b, b, b}},
  };
  for (const auto& row : rows) {
    // The mode is part of the configuration shared by the whole process, so each row sets it
    // explicitly, and the test returns it to Server at the end for the tests that follow.
    conf::update_config([&](conf::Config& c) { c.mode = row.local ? conf::Mode::Local : conf::Mode::Server; });
    for (const char* path : {"/search", "/search/v1"}) {
      for (const char* level : {"doc", "chunk"}) {
        for (std::size_t f = 0; f < filters.size(); ++f) {
          // A copy, because the query and level are added to it and the filter is used again for
          // the next route and caller.
          json body = filters[f].extra;
          body["q"] = "protein folding";
          body["return_type"] = level;
          const auto got = found(search(path, row.key, body), path, level);
          EXPECT_EQ(got, row.expected[f]) << row.who << " " << path << " " << level << " " << filters[f].name;
          // A stray 12 would already fail the comparison above; this check gives the reason in
          // words.
          EXPECT_FALSE(got.contains("12")) << "soft-deleted document returned";
        }
      }
    }
  }
  conf::update_config([](conf::Config& c) { c.mode = conf::Mode::Server; });
}

// The level and text of every event of the unified search route.
std::vector<std::string> route_events(const test_support::LogCapture& logs) {
  std::vector<std::string> out;
  for (const auto& e : logs.events())
    if (e.target == "server::routers::search::search_v1") out.push_back(e.level + " " + e.message);
  return out;
}

TEST_F(SearchApi, UnifiedAnswersHoldEverySlotWithJoinedOrRawHits) {
  test_support::LogCapture logs;
  // The query equals the chunk text of document 21, which is what makes the ranking checked
  // further down predictable.
  auto joined = search("/search/v1", b_key_, {{"q", "protein folding study 21"}});
  // Taken before the second search, so the counts of exactly one belong to the document-level
  // search alone.
  const auto events = route_events(logs);
  for (const char* event : {"debug Found 2 KB search results", "debug Fetching document details for 2 documents"})
    EXPECT_EQ(std::count(events.begin(), events.end(), event), 1) << event;
  auto chunk_level = search("/search/v1", b_key_, {{"q", "protein folding study 21"}, {"return_type", "chunk"}});
  ASSERT_EQ(chunk_level.status, 200u) << chunk_level.body;
  // This list covers both searches, but the chunk message can be counted over it because just the
  // second search asks for chunk level.
  const auto chunk_events = route_events(logs);
  EXPECT_EQ(std::count(chunk_events.begin(), chunk_events.end(), "debug Fetching chunk details for 2 chunks"), 1);
  ASSERT_EQ(joined.status, 200u) << joined.body;
  const json data = joined.j()["data"];
  EXPECT_EQ(joined.message(), "Search completed successfully");
  // The keys are compared as a whole set: a slot that was not filled must still be present, and a
  // new or missing slot fails the test.
  std::vector<std::string> keys;
  for (const auto& [k, v] : data.items()) keys.push_back(k);
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()),
            (std::set<std::string>{"kb_results", "kb_docs", "kb_chunks", "web_results", "scholar_results",
                                   "query_understanding_result", "total_count"}));
  for (const char* slot : {"kb_results", "kb_chunks", "web_results", "scholar_results", "query_understanding_result"}) {
    EXPECT_TRUE(data[slot].is_null()) << slot;
  }
  ASSERT_EQ(data["kb_docs"].size(), 2u) << data;
  EXPECT_EQ(data["total_count"], 2);
  EXPECT_EQ(data["kb_docs"][0]["doc"]["id"], "21");  // the closer document first
  // The two ids differ in type: the document's own id is a string, while the chunk's document_id
  // is a number.
  EXPECT_EQ(data["kb_docs"][0]["chunk"]["document_id"], 21);
  EXPECT_TRUE(data["kb_docs"][0]["score"].is_number());

  // With raw results asked for, the hits move from kb_docs to kb_results without being joined to
  // rows, so they still carry the point's uuid. The total stays 2 either way.
  auto raw = search("/search/v1", b_key_, {{"q", "protein folding"}, {"return_raw_kb_results", true}});
  ASSERT_EQ(raw.status, 200u) << raw.body;
  const json r = raw.j()["data"];
  EXPECT_TRUE(r["kb_docs"].is_null());
  ASSERT_EQ(r["kb_results"].size(), 2u);
  EXPECT_EQ(r["total_count"], 2);
  EXPECT_TRUE(r["kb_results"][0].contains("uuid"));
}

TEST_F(SearchApi, QueryUnderstandingAnswersThePlanBesideTheHits) {
  // Scripts the planner's reply. Its task list is empty, yet the search for the original query
  // must still find B's two documents.
  fake_->chat_replies({test_support::ChatReply::text(R"({"thought":"plan it","tasks":[]})")});
  test_support::LogCapture logs;
  auto r = search("/search/v1", b_key_, {{"q", "protein folding"}, {"query_understanding", true}});
  ASSERT_EQ(r.status, 200u) << r.body;
  const auto events = route_events(logs);
  EXPECT_EQ(std::count(events.begin(), events.end(), "debug Added query understanding result to response: true"), 1);
  EXPECT_EQ(r.j()["data"]["query_understanding_result"], json({{"thought", "plan it"}, {"tasks", json::array()}}));
  // One planning call is expected; a second would mean that the model was asked again for the same
  // search.
  EXPECT_EQ(fake_->requests_to("chat/completions").size(), 1u);
  EXPECT_EQ(found(r, "/search/v1", "doc"), (Ids{"21", "22"}));
}

TEST_F(SearchApi, NoHitsGiveAnEmptyListAndOutsideSourcesAnswerTheirError) {
  // The solo user may not read team B, so the filter leaves nothing. The answer is then a 200 with
  // an empty array, not null and not an error.
  auto none = search("/search", solo_key_, {{"q", "protein"}, {"team_ids", {std::to_string(team_b_)}}});
  ASSERT_EQ(none.status, 200u) << none.body;
  EXPECT_EQ(none.j()["data"], json::array());
  // The older route's success text differs from the unified route's "Search completed
  // successfully".
  EXPECT_EQ(none.message(), "Success");
}

TEST_F(SearchApi, WebSourceMapsItsHitsAndAnswersAFailingSearchWithItsText) {
  auto& jina = *outside_;
  // SetUp clears the model fake alone, and the check at the end reads the first request recorded
  // here, so earlier ones have to go.
  jina.clear_requests();
  // Two results are offered and one is kept: T2 has an empty content and is dropped, which makes
  // the total 1. The snippet of T1 comes from its description, and its content does not appear in
  // the answer.
  jina.route("GET", "/", [](const test_support::FakeRequest&) {
    return test_support::FakeResponse::json(
        R"({"data":[{"title":"T1","url":"https://e.org/1","description":"about one","content":"body one"},)"
        R"({"title":"T2","url":"https://e.org/2","description":"about two","content":""}]})");
  });
  auto web = search("/search/v1", a_key_, {{"q", "protein folding"}, {"source", "Web"}});
  ASSERT_EQ(web.status, 200u) << web.body;
  const auto data = web.j()["data"];
  EXPECT_EQ(data["web_results"], json::parse(R"([{"title":"T1","url":"https://e.org/1","snippet":"about one"}])"));
  EXPECT_EQ(data["total_count"], 1);
  for (const char* slot : {"kb_results", "kb_docs", "kb_chunks", "scholar_results", "query_understanding_result"})
    EXPECT_TRUE(data[slot].is_null()) << slot;
  // Pins the outgoing request: the space is sent as %20, and a body without paging asks for 20
  // results from page 1.
  EXPECT_EQ(jina.requests().at(0).target, "/?q=protein%20folding&count=20&page=1");
}

// The warning and error lines of a capture, each with its level.
std::vector<std::string> said_lines(const test_support::LogCapture& log) {
  std::vector<std::string> said;
  for (const auto& e : log.events())
    if (e.level == "warning" || e.level == "error" || e.level == "critical") said.push_back(e.level + " " + e.message);
  return said;
}

// A web search its service fails is answered by whose the failure is, with the service's
// own text, in one warning: the key's account out of credit (a setting), a service busy
// for now (try again later), a service failing or answering garbage (a bad gateway).
TEST_F(SearchApi, AFailedWebSearchIsAnsweredByWhoseFailureItIs) {
  auto& jina = *outside_;
  // Kept so that it can be restored after the loop; the cases need a key that is set, since an
  // empty one leads to a different message, tested below.
  const std::string key = conf::config()->jina_api_key;
  conf::update_config([](conf::Config& c) { c.jina_api_key = "jina-key"; });
  struct Case {
    long status;
    std::string body;
    unsigned answer;
    std::string message;
  };
  const std::string at = ". The web search service at " + jina.base_url();
  // Maps the service's status to ours: 402 becomes 424, 429 becomes 503, and 500 becomes 502. A
  // 200 whose body is not JSON is also 502, because the call succeeded but its answer is of no
  // use.
  const Case cases[] = {
      {402, "no credit", 424,
       "Jina AI search failed with status 402 Payment Required: no credit" + at +
           " refused the account of the key (HTTP 402): fill that account, or set JINA_API_KEY to a key of an "
           "account it accepts"},
      {429, "slow down", 503,
       "Jina AI search failed with status 429 Too Many Requests: slow down. The service is busy or down for now: try "
       "again later"},
      {500, "down", 502, "Jina AI search failed with status 500 Internal Server Error: down"},
      {200, "not json", 502, "Failed to parse Jina AI response: not json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // The case is captured by copy because the route stays registered in the fake after this
    // iteration, and after the table itself is gone.
    jina.route("GET", "/", [c](const test_support::FakeRequest&) {
      return test_support::FakeResponse::text(c.body, static_cast<int>(c.status));
    });
    test_support::LogCapture log;
    auto failed = search("/search/v1", a_key_, {{"q", "x"}, {"source", "Web"}});
    EXPECT_EQ(failed.status, c.answer) << failed.body;
    EXPECT_EQ(failed.message(), c.message);
    EXPECT_EQ(said_lines(log), std::vector<std::string>{"warning Failed to execute web search: " + c.message});
  }
  conf::update_config([&key](conf::Config& c) { c.jina_api_key = key; });
  // Routes outlive the test, so the failing one is replaced by an empty result for whatever runs
  // next.
  jina.route("GET", "/", [](const test_support::FakeRequest&) { return test_support::FakeResponse::json(R"({"data":[]})"); });
}

// A web search that the service refuses because JINA_API_KEY is empty answers 424 with
// the text that names the setting to fill; a refused key names the setting to change.
// Either is the owner's to mend: one warning says it.
TEST_F(SearchApi, ARefusedWebSearchAnswersWhichKeySettingMendsIt) {
  auto& jina = *outside_;
  // Both cases get the same 401 from the service. The differing messages therefore come from
  // whether our own key was set, not from anything the service said.
  jina.route("GET", "/", [](const test_support::FakeRequest&) {
    return test_support::FakeResponse::json(R"({"name":"AuthenticationRequiredError"})", 401);
  });
  const std::string key = conf::config()->jina_api_key;
  const std::string refused = "Jina AI search failed with status 401 Unauthorized: "
                              R"({"name":"AuthenticationRequiredError"}. The web search service at )" +
                              jina.base_url();
  const std::pair<std::string, std::string> cases[] = {
      {"", refused + " refused a call without a key (HTTP 401): JINA_API_KEY is not set; set it to a key of that "
                     "service"},
      {"jina-key", refused + " refused the key (HTTP 401): set JINA_API_KEY to a key it accepts"},
  };
  for (const auto& [set, message] : cases) {
    SCOPED_TRACE(set);
    // The init-capture gives the lambda its own copy of the structured binding.
    conf::update_config([set = set](conf::Config& c) { c.jina_api_key = set; });
    test_support::LogCapture log;
    auto failed = search("/search/v1", a_key_, {{"q", "x"}, {"source", "Web"}});
    EXPECT_EQ(failed.status, 424u);
    EXPECT_EQ(failed.message(), message);
    // The message may name the setting but must not repeat its value anywhere in the reply.
    EXPECT_EQ(failed.body.find("jina-key"), std::string::npos);
    std::vector<std::string> said;
    for (const auto& e : log.events())
      if (e.level == "warning" || e.level == "error" || e.level == "critical") said.push_back(e.level + " " + e.message);
    ASSERT_EQ(said.size(), 1u) << ::testing::PrintToString(said);
    EXPECT_EQ(said[0], "warning Failed to execute web search: " + message);
  }
  conf::update_config([&key](conf::Config& c) { c.jina_api_key = key; });
}

// A web search service that does not answer within the search's time-out (20 s) is a
// time-out of the gateway the search is, answered 504 and told once.
TEST_F(SearchApi, AWebSearchThatHangsPastItsTimeOutAnswers504) {
  auto& jina = *outside_;
  jina.route("GET", "/", [](const test_support::FakeRequest&) {
    auto late = test_support::FakeResponse::json(R"({"data":[]})");
    // 22 seconds is 2 more than the time-out, so the search gives up before the reply arrives. The
    // wait is real: this test takes at least as long as the time-out.
    late.delay = std::chrono::seconds(22);
    return late;
  });
  test_support::LogCapture log;
  auto failed = search("/search/v1", a_key_, {{"q", "x"}, {"source", "Web"}});
  EXPECT_EQ(failed.status, 504u) << failed.body;
  std::vector<std::string> said;
  for (const auto& e : log.events())
    if (e.level == "warning" || e.level == "error" || e.level == "critical") said.push_back(e.level + " " + e.message);
  ASSERT_EQ(said.size(), 1u) << ::testing::PrintToString(said);
  // The prefix alone is compared, which leaves the wording of the time-out itself open.
  EXPECT_TRUE(said[0].starts_with("warning Failed to execute web search: ")) << said[0];
  // Without this, a later web search would meet the same delay.
  jina.route("GET", "/", [](const test_support::FakeRequest&) { return test_support::FakeResponse::json(R"({"data":[]})"); });
}

// Moves the chunk row of document 21 from index 0 to 5 while its point still says 0. The chunk
// level looks rows up by index and finds none, so it answers the document with an empty chunk and
// score; the document level still returns both.
TEST_F(SearchApi, ChunkLevelKeepsAHitWithoutItsChunkRowAndDocumentLevelDropsIt) {
  // Document 21's chunk row no longer sits at the point's chunk index.
  sql("UPDATE knowledge_chunks SET chunk_index = 5 WHERE document_id = 21 RETURNING id");
  auto chunks = search("/search", b_key_, {{"q", "protein folding"}, {"return_type", "chunk"}});
  auto docs = search("/search", b_key_, {{"q", "protein folding"}, {"return_type", "doc"}});
  // The row is put back before anything is asserted, so a failing assertion cannot leave the
  // shared database changed for the other tests.
  sql("UPDATE knowledge_chunks SET chunk_index = 0 WHERE document_id = 21 RETURNING id");
  ASSERT_EQ(chunks.status, 200u) << chunks.body;
  const json answer = chunks.j();
  // Keyed by document id, so the checks do not depend on the order in which the two hits are
  // ranked.
  std::map<std::string, json> by_doc;
  for (const auto& item : answer["data"]) by_doc[item["doc"]["id"].get<std::string>()] = item;
  ASSERT_EQ(by_doc.size(), 2u) << chunks.body;
  EXPECT_TRUE(by_doc["21"]["chunk"].is_null());
  EXPECT_TRUE(by_doc["21"]["score"].is_null());  // no hit of document 21 without a chunk index
  EXPECT_EQ(by_doc["22"]["chunk"]["document_id"], 22);
  EXPECT_TRUE(by_doc["22"]["score"].is_number());
  // The document level finds chunk rows by point id, so both documents keep theirs.
  EXPECT_EQ(found(docs, "/search", "doc"), (Ids{"21", "22"}));
}

TEST_F(SearchApi, ANoteHitNeverStandsForTheDocumentThatSharesItsId) {
  // A note of the user in no team whose id is that of B's document 21.
  const std::int64_t team = default_team(solo_), notes = add_base(team, solo_);
  auto payload = vector_db::to_payload({{"team_id", team},
                                        {"knowledge_base_id", notes},
                                        {"user_id", solo_},
                                        {"document_id", 21},
                                        {"chunk_index", 0},
                                        {"text", "protein folding note"},
                                        {"file_name", ""},
                                        {"section_name", ""},
                                        {"purposes", {"note"}}});
  // The insertion has to be confirmed: if the point were missing, the searches below would find
  // just 31 and the test would pass without proving anything.
  ASSERT_TRUE(vectors_->client().insert_points(
      collection_,
      {vector_db::make_chunk_point(vector_db::new_point_uuid(), *payload,
                                   test_support::ModelFake::embed("protein folding note", 8), {{1}, {1.0f}})}));
  // The query repeats the note's text, which makes the note the nearest match, and still neither
  // route may answer with document 21.
  for (const char* path : {"/search", "/search/v1"})
    for (const char* level : {"doc", "chunk"})
      EXPECT_EQ(found(search(path, solo_key_, {{"q", "protein folding note"}, {"return_type", level}}), path, level),
                Ids{"31"})
          << path << " " << level;
  // Removes the point from the shared collection, by its knowledge base, so that it cannot turn up
  // in the searches of other tests.
  ASSERT_TRUE(vectors_->client().delete_points_by_knowledge_bases(collection_, std::vector<std::int64_t>{notes}));
}

TEST_F(SearchApi, ScholarSourceMapsMergedPapers) {
  auto& sources = *outside_;
  sources.clear_requests();
  // Without this key the Google Scholar search is skipped; the last check of the test confirms
  // that /search.json was never called.
  conf::update_config([](conf::Config& c) { c.serpapi_key.reset(); });
  // PubMed takes two calls: esearch answers the ids, here 7, and efetch the records. The id
  // becomes the paper's URL, the PubDate year its year, and the names are joined as "Marie Curie".
  sources.route("GET", "/entrez/eutils/esearch.fcgi", [](const test_support::FakeRequest&) {
    return test_support::FakeResponse::json(R"({"esearchresult":{"idlist":["7"]}})");
  });
  sources.route("GET", "/entrez/eutils/efetch.fcgi", [](const test_support::FakeRequest&) {
    return test_support::FakeResponse::text(
        "<PubmedArticleSet><PubmedArticle><MedlineCitation Status=\"MEDLINE\" Owner=\"NLM\">"
        "<PMID Version=\"1\">7</PMID><Article><Journal><JournalIssue><PubDate><Year>2020</Year></PubDate>"
        "</JournalIssue><Title>J</Title></Journal><ArticleTitle>Folding</ArticleTitle>"
        "<Abstract><AbstractText>About folding.</AbstractText></Abstract>"
        "<AuthorList><Author><LastName>Curie</LastName><ForeName>Marie</ForeName></Author></AuthorList>"
        "</Article></MedlineCitation></PubmedArticle></PubmedArticleSet>",
        200, "text/xml");
  });
  // For arXiv the entry's id is used as the URL as it stands, and the year 2021 is cut from the
  // published date.
  sources.route("GET", "/api/query", [](const test_support::FakeRequest&) {
    return test_support::FakeResponse::text(
        "<feed><entry><id>http://arxiv.org/abs/1</id><published>2021-01-01</published><title>Strings</title>"
        "<summary>S.</summary><author><name>Ed</name></author></entry></feed>",
        200, "application/atom+xml");
  });
  auto r = search("/search/v1", a_key_, {{"q", "folding"}, {"source", "Scholar"}});
  ASSERT_EQ(r.status, 200u) << r.body;
  const auto data = r.j()["data"];
  EXPECT_EQ(data["total_count"], 2);
  // Keys in declaration order; the order of the two papers is left open.
  for (
      const char* item :
      {R"({"title":"Folding","authors":["Marie Curie"],"abstract_text":"About folding.","url":"https://pubmed.ncbi.nlm.nih.gov/7/","year":2020,"from":"PubMed"})",
       R"({"title":"Strings","authors":["Ed"],"abstract_text":"S.","url":"http://arxiv.org/abs/1","year":2021,"from":"ArXiv"})"})
    EXPECT_NE(r.body.find(item), std::string::npos) << item << "\n" << r.body;
  // Both papers were found as raw text in the body, which also checks the order of their keys; the
  // size shows that there is nothing beside them.
  ASSERT_EQ(data["scholar_results"].size(), 2u);
  for (const char* slot : {"kb_results", "kb_docs", "kb_chunks", "web_results", "query_understanding_result"})
    EXPECT_TRUE(data[slot].is_null()) << slot;
  EXPECT_TRUE(sources.requests_to("/search.json").empty());
}

// A knowledge-base search whose embedding server fails is answered by whose the failure
// is, with the setting to mend and the server's address: refused, serving no such model or
// call, or of another vector size (the settings', 424), or garbage (502); in one warning.
TEST_F(SearchApi, AFailingEmbeddingServerIsNamedByItsSettingInOneWarning) {
  // A 404 could also mean a wrong address. The code model_not_found in the body is what makes the
  // answer name EMBEDDING_MODEL instead of the endpoint.
  test_support::FakeResponse no_model = test_support::FakeResponse::json(
      R"({"error":{"message":"The model `no-such-embedder` does not exist","type":"invalid_request_error",)"
      R"("code":"model_not_found"}})",
      404);
  struct Case {
    const char* name;
    std::optional<test_support::FakeResponse> answer;  // none: vectors of another size
    unsigned status;
    std::string names;  // the setting the message names
  };
  // 424 stands for something the owner can set right, and 502 for a server that answers nonsense.
  // The 501 case names the endpoint, since that server does not offer the call at all.
  const Case cases[] = {
      {"refused key", test_support::FakeResponse::json(R"({"error":{"message":"bad key"}})", 401), 424,
       "INFINITY_API_KEY"},
      {"no such model", no_model, 424, "EMBEDDING_MODEL"},
      {"no such call", test_support::FakeResponse::json(R"({"error":{"message":"not implemented"}})", 501), 424,
       "EMBEDDING_ENDPOINT"},
      {"garbage", test_support::FakeResponse::text("not json"), 502, "EMBEDDING_ENDPOINT"},
      {"another size", std::nullopt, 424, "VECTOR_SIZE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Either the next embedding call gets the case's reply, or the fake returns vectors of 3
    // numbers where the collection holds 8.
    if (c.answer) fake_->inject("embeddings", {*c.answer});
    else fake_->set_embedding_dim(3);
    test_support::LogCapture log;
    auto failed = search("/search/v1", a_key_, {{"q", "protein folding"}});
    // Restored straight after the search and ahead of the checks; for the cases that did not
    // change the size it has no effect.
    fake_->set_embedding_dim(8);
    EXPECT_EQ(failed.status, c.status) << failed.body;
    const std::string message = failed.message();
    EXPECT_NE(message.find(c.names), std::string::npos) << message;
    // The size case is left out: there the server did answer, and the test asks for the setting's
    // name alone.
    if (c.answer) EXPECT_NE(message.find(fake_->base_url() + "/embeddings"), std::string::npos) << message;
    EXPECT_EQ(said_lines(log), std::vector<std::string>{"warning Failed to execute KB search: " + message});
  }
}

// A scholarly search whose key its service refuses fails, whatever the other sources
// found: 424 with the text that names the setting, as a refused web search key is.
TEST_F(SearchApi, AScholarlyKeyItsServiceRefusesAnswersWhichSettingMendsIt) {
  auto& sources = *outside_;
  // arXiv answers with an empty feed, so it neither fails nor adds papers, and the refusal under
  // test is the one failure in play.
  sources.route("GET", "/api/query", [](const test_support::FakeRequest&) {
    return test_support::FakeResponse::text("<feed></feed>", 200, "application/atom+xml");
  });
  // Builds a route handler for a given status. The inner lambda copies the number because the
  // server calls it long after refuse has returned.
  const auto refuse = [](int status) {
    return [status](const test_support::FakeRequest&) {
      return test_support::FakeResponse::json(R"({"error":"Invalid API key."})", status);
    };
  };
  const auto finds_nothing = [](const test_support::FakeRequest&) {
    return test_support::FakeResponse::json(R"({"esearchresult":{"idlist":[]}})");
  };
  const std::string failed = "API request failed after 3 attempts. The ";
  // In serp and esearch, 200 means that the service answers normally with no hits, and any other
  // number is the status it refuses with. Each case has one refusing service, so the message must
  // name that one's setting.
  struct Case {
    const char* setting;
    int serp, esearch;
    std::string message;
  };
  const Case cases[] = {
      {"SERPAPI_KEY", 401, 200,
       failed + "Google Scholar service (SerpAPI) at " + sources.base_url() +
           "/search.json refused the key (HTTP 401): set SERPAPI_KEY to a key it accepts"},
      {"NCBI_API_KEY", 200, 403,
       failed + "E-utilities service at " + sources.base_url() +
           "/entrez/eutils/esearch.fcgi refused the key (HTTP 403): set NCBI_API_KEY to a key it accepts"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    // The explicit Handler gives both branches of the conditional a common type; two different
    // lambda types would not compile there.
    sources.route("GET", "/search.json",
                  c.serp == 200 ? test_support::FakeHttpServer::Handler([](const test_support::FakeRequest&) {
                    return test_support::FakeResponse::json(R"({"organic_results":[]})");
                  })
                                : refuse(c.serp));
    sources.route("GET", "/entrez/eutils/esearch.fcgi",
                  c.esearch == 200 ? test_support::FakeHttpServer::Handler(finds_nothing) : refuse(c.esearch));
    // With a key set, the Google Scholar search is made at all. The NCBI key is read from the
    // environment instead, so the two are set in different ways, and both are removed after the
    // search.
    conf::update_config([](conf::Config& cfg) { cfg.serpapi_key = "serp-secret"; });
    ::setenv("NCBI_API_KEY", "ncbi-secret", 1);
    auto r = search("/search/v1", a_key_, {{"q", "folding"}, {"source", "Scholar"}});
    ::unsetenv("NCBI_API_KEY");
    conf::update_config([](conf::Config& cfg) { cfg.serpapi_key.reset(); });
    EXPECT_EQ(r.status, 424u) << r.body;
    EXPECT_EQ(r.message(), c.message);
    // Both test keys contain the word "secret", so one search of the body covers either of them
    // leaking.
    EXPECT_EQ(r.body.find("secret"), std::string::npos) << r.body;
  }
}

TEST_F(SearchApi, BadBodiesAreRefusedBeforeAnySearch) {
  // The final check expects no outside request at all, so those recorded by earlier tests must be
  // cleared first.
  outside_->clear_requests();
  const std::string deserialize = "Failed to deserialize the JSON body into the target type: ";
  const std::string syntax = "Failed to parse the request body as JSON: ";
  struct Case {
    std::string body;
    unsigned status;
    std::string message;
    std::string content_type = "application/json";
  };
  // Positions count characters from 1 and point to where reading stopped: in {"q":"x","q":"y"} the
  // second key closes at column 12, and a missing q is noticed at the closing brace, column 21.
  // Syntax errors are 400, wrong shapes 422, and well-formed values out of range 400 again. The
  // last id is 2^63, one more than a signed 64-bit number holds.
  const std::vector<Case> cases = {
      {R"({"q":"x"})", 415, "Expected request with `Content-Type: application/json`", "text/plain"},
      {R"({"q":"x"})", 415, "Expected request with `Content-Type: application/json`", ""},
      {R"({"q":")" + std::string(1 << 20, 'x') + R"("})", 413,
       "Failed to buffer the request body: length limit exceeded"},
      {"[1]", 422, deserialize + "invalid type: sequence, expected struct SearchV1Query at line 1 column 1"},
      {R"("q")", 422, deserialize + "invalid type: string \"q\", expected struct SearchV1Query at line 1 column 3"},
      {"null", 422, deserialize + "invalid type: null, expected struct SearchV1Query at line 1 column 4"},
      {R"({"q":"x","q":"y"})", 422, deserialize + "duplicate field `q` at line 1 column 12"},
      {R"({"return_type":"doc"})", 422, deserialize + "missing field `q` at line 1 column 21"},
      {R"({"q":"x","user_ids":[1]})", 422,
       deserialize + "user_ids[0]: invalid type: integer `1`, expected a string at line 1 column 22"},
      {R"({"q":"x","source":"web"})", 422,
       deserialize +
           "source: unknown variant `web`, expected one of `KnowledgeBase`, `Web`, `Scholar` at line 1 column 23"},
      {R"({"q":"x","return_type":"docs"})", 422,
       deserialize + "return_type: unknown variant `docs`, expected `doc` or `chunk` at line 1 column 29"},
      {R"({"q":"x",})", 400, syntax + "trailing comma at line 1 column 10"},
      {R"({"q":"x"} xyz)", 400, syntax + "trailing characters at line 1 column 11"},
      {R"({"q":"x","page":0})", 400, "page must be at least 1"},
      {R"({"q":"x","page":-1})", 400, "page must be at least 1"},
      {R"({"q":"x","page":4611686018427387904})", 400, "page is too large"},
      {R"({"q":"x","page_size":0})", 400, "page_size must be between 1 and 1000"},
      {R"({"q":"x","page_size":5000})", 400, "page_size must be between 1 and 1000"},
      {R"({"q":"x","team_ids":["abc"]})", 400, "Invalid team_ids: \"abc\" must be a number string"},
      {R"({"q":"x","user_ids":[""]})", 400, "Invalid user_ids: \"\" must be a number string"},
      {R"({"q":"x","knowledge_base_ids":["9223372036854775808"]})", 400,
       "Invalid knowledge_base_ids: \"9223372036854775808\" must be a number string"},
  };
  // The envelope carries two texts: the detailed message on top, and the standard reason for the
  // status inside error.
  const std::map<unsigned, std::string> reasons = {
      {400, "Bad Request"}, {413, "Payload Too Large"}, {415, "Unsupported Media Type"}, {422, "Unprocessable Entity"}};
  for (const char* path : {"/knowledge_document/search/v1", "/knowledge_document/search"}) {
    for (const auto& c : cases) {
      std::string message = c.message;
      if (std::string(path) == "/knowledge_document/search") {
        // The older route names its own record and reads neither "source" nor "return_type" values it lacks.
        if (c.body.find("\"source\"") != std::string::npos) continue;
        // Puts the older route's record name into the expected text; 13 is the length of
        // "SearchV1Query". The loop ends because the replacement does not contain the name
        // searched for. The columns stay valid, since they refer to the request body and not to
        // the message.
        for (auto at = message.find("SearchV1Query"); at != std::string::npos; at = message.find("SearchV1Query"))
          message.replace(at, 13, "SearchQuery");
      }
      auto r = call(http::verb::post, path, a_key_, c.body, c.content_type);
      // The whole reply is compared, so an extra key or a data value other than null fails as
      // well.
      const json expected = {{"success", false},
                             {"data", nullptr},
                             {"message", message},
                             {"error", {{"code", c.status}, {"message", reasons.at(c.status)}}}};
      // The bodies are shortened for the failure text because one of them is over a megabyte long.
      EXPECT_EQ(r.status, c.status) << path << " " << c.body.substr(0, 80);
      EXPECT_EQ(r.j(), expected) << path << " " << c.body.substr(0, 80) << " -> " << r.body.substr(0, 300);
    }
  }
  // Has to come before the two accepted bodies below, which do search and would reach the
  // embedding server. Up to here no model and no outside service may have been asked.
  for (const char* endpoint : {"embeddings", "rerank", "chat/completions"})
    EXPECT_TRUE(fake_->requests_to(endpoint).empty()) << endpoint;
  EXPECT_TRUE(outside_->requests().empty());

  // A malformed page selection and an unknown key do not fail the body.
  for (const char* body : {R"({"q":"x","page":"2","foo":1})", R"({"q":"x","page":1,"page":2})"}) {
    // Paging is read leniently: a string page or a repeated page key still answers 200, whereas a
    // repeated q is refused with 422 above.
    EXPECT_EQ(call(http::verb::post, "/knowledge_document/search/v1", a_key_, body).status, 200u) << body;
  }
}

TEST_F(SearchApi, DocumentHoldsTwoSearchOperationsAndGetReachesNoHandler) {
  Request req{http::verb::get, "/api-docs/openapi.json", 11};
  // The description is fetched through the router itself, so it shows what is actually served.
  const json doc = json::parse(call_blocking(*router_, std::move(req)).body());
  std::vector<std::string> tagged;
  for (const auto& [path, item] : doc["paths"].items()) {
    for (const auto& [method, op] : item.items()) {
      if (op.contains("tags") && op["tags"] == json::array({"Search"})) tagged.push_back(method + " " + path);
    }
  }
  // Compared as a complete list, so a third operation tagged Search, or a second method on either
  // path, would fail here.
  EXPECT_EQ(tagged, (std::vector<std::string>{"post /v1/api/knowledge_document/search",
                                              "post /v1/api/knowledge_document/search/v1"}));
  for (const char* name : {"SearchQuery", "SearchV1Query", "ReturnType", "Pagination", "SearchSource"}) {
    EXPECT_TRUE(doc["components"]["schemas"].contains(name)) << name;
  }
  for (const char* path : {"/knowledge_document/search", "/knowledge_document/search/v1"}) {
    // The key is valid, so the refusal is due to the method. The exact status is left open, and
    // the empty embedding log afterwards shows that no search was started.
    auto r = call(http::verb::get, path, a_key_);
    EXPECT_NE(r.status, 200u) << path;
  }
  EXPECT_TRUE(fake_->requests_to("embeddings").empty());
}

}  // namespace
}  // namespace api_test
