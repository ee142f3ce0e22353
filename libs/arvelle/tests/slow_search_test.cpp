// Verified searches in real turns: the search planner's plan becomes slow searches over
// the scholarly stand-ins or the knowledge bases of the search world (real vector server
// and database), and every new hit is judged once by a search-verify agent.
#include <set>

#include "arvelle/core/agents/search_planner.hpp"
#include "arvelle/core/agents/search_verify.hpp"
#include "harness.hpp"
#include "test_support/fake_http.hpp"
#include "test_support/log_capture.hpp"
#include "world.hpp"

namespace {

using namespace arvelle_test;
using seaorm_db::entities::DocumentPurpose;
using search::testing::World;
using test_support::ChatReply;
using test_support::FakeRequest;
using test_support::FakeResponse;

// Runs whole turns with slow search on against the World that the suite shares, then checks them
// from two sides. SetUpTestSuite seeds the searchable points and a chat session once; SetUp points
// the outside services at a fresh fake server and scripts the model's replies before each test.
// slow_turn builds the parameters, top_level_turn runs them, events_of picks from the events that
// come back, and chat_bodies_with picks from the chat requests the model fake recorded. That fake
// outlives a test, so the request counts hold because SetUp clears it first. The last test needs
// no turn and checks ToBeVerified directly.
constexpr std::int64_t kSession = 7002;

class SlowSearch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto& world = World::get();
    // The four numbers line up with slow_turn: 1001 is the document id the knowledge base test
    // expects back, 100 is one of the turn's kb_ids, 10 its team_id and 2 its user_id.
    world.add_points({1001, 100, 10, 2}, {"graphene conductivity measured in a1."});
    world.add_points({1999, 100, 10, 2}, {"graphene conductivity of a document whose row is gone."});
    // The turn asks for knowledge base 200 as well, so this point shows that naming a knowledge
    // base is not enough to get another team's hits.
    world.add_points({2001, 200, 20, 5}, {"graphene conductivity of team B."});
    // The id repeats kSession as a literal, and team 10 and user 2 repeat slow_turn, so change
    // them together.
    auto s = world.db().execute(
        "INSERT INTO chat_sessions (id, team_id, title, created_by_user_id) VALUES (7002, 10, 't', 2)");
    ASSERT_TRUE(s) << s.error().display();
  }

  void SetUp() override {
    // One server plays all four services and tells them apart by path. It belongs to the test
    // object, so the variables must be set again for each test, overwriting the previous address.
    for (const char* v : {"SERPAPI_URL", "ARXIV_API_URL", "NCBI_EUTILS_URL", "SEMANTIC_SCHOLAR_URL"})
      ::setenv(v, services_.base_url().c_str(), 1);
    auto& fake = World::get().fake;
    fake.http().clear_requests();
    fake.on_rerank(test_support::ModelFake::word_overlap);
    conf::update_config([](conf::Config& c) {
      c.llm_endpoint = World::get().fake.base_url();
      c.serpapi_key = "serp-key";
      c.reranker_threshold = 0.0f;
      c.dag_max_depth = 6;
      c.llm_prompt_max_token = 4000;
    });
    // The system prompt decides the reply: the planner gets a plan, any other agent a "yes"
    // verdict. The plan's original_query differs from the turn's message, so the later check on
    // "Original user query" shows which of the two reaches the verifier.
    fake.on_chat([](const test_support::ChatCall& call) {
      const auto system = call.body["messages"][0]["content"].get<std::string>();
      if (system == agents::kSearchPlannerPrompt)
        return ChatReply::text(R"({"search_queries":["q1","q2"],"criteria":["c1","c2"],"original_query":"theirs"})");
      return ChatReply::text(R"({"reasoning":"fits","matches":"yes"})");
    });
    // Two engines find the same paper for every query; the others find nothing.
    services_.route("GET", "/api/query", [](const FakeRequest&) {
      return FakeResponse::text("<feed></feed>", 200, "application/atom+xml");
    });
    services_.route("GET", "/entrez/eutils/esearch.fcgi",
                    [](const FakeRequest&) { return FakeResponse::json(R"({"esearchresult":{"idlist":[]}})"); });
    services_.route("GET", "/search.json", [](const FakeRequest&) {
      return FakeResponse::json(
          R"({"organic_results":[{"title":"Shared paper","link":"https://x.org/shared","snippet":"s"}]})");
    });
    // The URL and title equal those in the /search.json reply although the JSON shape differs,
    // which gives duplicates across engines as well as across queries.
    services_.route("GET", "/graph/v1/paper/search", [](const FakeRequest&) {
      return FakeResponse::json(R"({"data":[{"paperId":"p","externalIds":{},"url":"https://x.org/shared",)"
                                R"("title":"Shared paper","year":2020,"citationCount":1,"authors":[]}]})");
    });
  }

  // The flag picks exactly one source: true searches the scholarly services, false the knowledge
  // bases. Web search stays off either way, so no route is needed for it.
  static AgentCtxParams slow_turn(bool scholar) {
    AgentCtxParams p;
    p.session_id = kSession;
    p.team_id = 10;
    p.user_id = 2;
    p.kb_ids = {100, 200};
    p.agent.original_message = ArvelleMsg{std::string("graphene conductivity")};
    p.agent.intention = DocumentPurpose::KnowledgeQa;
    p.agent.slow_search = true;
    p.agent.search_web = false;
    p.agent.search_scholar = scholar;
    p.agent.search_kb = !scholar;
    return p;
  }

  // Matches the whole first message against `system` and returns the parsed bodies in recorded
  // order, counting from the last clear_requests.
  std::vector<nlohmann::json> chat_bodies_with(const char* system) {
    std::vector<nlohmann::json> out;
    for (const auto& r : World::get().fake.requests_to("chat/completions")) {
      auto body = nlohmann::json::parse(r.body);
      if (body["messages"][0]["content"] == system) out.push_back(std::move(body));
    }
    return out;
  }

  test_support::FakeHttpServer services_;
};

// Returns pointers into `events`, in its order, so the caller has to keep that vector alive and
// unchanged while using them.
std::vector<const Event*> events_of(const std::vector<Event>& events, const std::string& name, EventType type) {
  std::vector<const Event*> out;
  for (const auto& e : events)
    if (e.name == name && e.event == type) out.push_back(&e);
  return out;
}

// Three searches with two engines finding the paper give six copies of it, and one verification
// must remain.
TEST_F(SlowSearch, PlannedQueriesSearchTheScholarlySourcesAndVerifyEachPaperOnce) {
  auto events = top_level_turn(slow_turn(true), World::get().db());

  // The planner: its own prompt, one user message, no history, not streamed.
  auto planner = chat_bodies_with(agents::kSearchPlannerPrompt);
  ASSERT_EQ(planner.size(), 1u);
  ASSERT_EQ(planner[0]["messages"].size(), 2u);
  const auto user = planner[0]["messages"][1]["content"].get<std::string>();
  // The time in the middle varies from run to run, so the prefix and the suffix are checked
  // instead of the whole string.
  EXPECT_EQ(user.rfind("Current time: ", 0), 0u);
  EXPECT_TRUE(user.ends_with(", query: graphene conductivity")) << user;
  EXPECT_FALSE(planner[0].value("stream", false));
  const auto planned = events_of(events, "search_verify_agent", EventType::OnAgentEnd);
  ASSERT_EQ(planned.size(), 1u);
  EXPECT_EQ(planned[0]->data.content["metadata"], nlohmann::json::parse(R"({"criteria":["c1","c2"]})"));

  // Three slow searches: both queries, then the user's own message.
  std::multiset<std::string> searches;
  // A multiset ignores the order in which the searches start but still exposes a query that was
  // searched twice.
  for (const auto* e : events_of(events, "search_and_verify", EventType::OnToolStart)) searches.insert(e->data.action);
  EXPECT_EQ(searches, (std::multiset<std::string>{"q1", "q2", "graphene conductivity"}));

  // The paper two engines and three searches found is judged once, by the criteria.
  const auto judged = events_of(events, "verification", EventType::OnAgentEnd);
  ASSERT_EQ(judged.size(), 1u);
  EXPECT_EQ(judged[0]->data.action, "Shared paper");
  EXPECT_EQ(judged[0]->data.metadata["url"], "https://x.org/shared");
  auto verifications = chat_bodies_with(agents::kSearchVerifyPrompt);
  ASSERT_EQ(verifications.size(), 1u);
  ASSERT_EQ(verifications[0]["messages"].size(), 2u);
  const auto prompt = verifications[0]["messages"][1]["content"].get<std::string>();
  // The content block closes the prompt, so this also fails if anything is appended after the
  // paper.
  EXPECT_TRUE(prompt.ends_with("</paper_info>\n\n</content>")) << prompt;
  EXPECT_NE(prompt.find("Original user query: graphene conductivity"), std::string::npos);
  EXPECT_NE(prompt.find("<criterion_2>c2</criterion_2>"), std::string::npos);
  EXPECT_TRUE(events_of(events, "Slow Verify", EventType::OnToolStart).empty());
}

// Three seeded points mention the query: 1001 is judged, 1999 ends in an error and 2001 must not
// show up at all.
TEST_F(SlowSearch, KnowledgeBaseHitsAreJudgedAgainstTheirWholeDocument) {
  auto events = top_level_turn(slow_turn(false), World::get().db());

  // Team B's document is never found; the readable one is judged with its source path.
  const auto judged = events_of(events, "verification", EventType::OnAgentEnd);
  ASSERT_EQ(judged.size(), 1u);
  EXPECT_EQ(judged[0]->data.metadata["document_id"], 1001);
  EXPECT_EQ(judged[0]->data.metadata["source_path"], "/a1.pdf");
  const auto started = events_of(events, "verification", EventType::OnAgentStart);
  // The path appears on the end event above but not at the start.
  for (const auto* e : started) EXPECT_FALSE(e->data.metadata.contains("source_path"));
  auto verifications = chat_bodies_with(agents::kSearchVerifyPrompt);
  ASSERT_EQ(verifications.size(), 1u);
  // "content a1" is not in the seeded point's text, so finding it here shows that the prompt was
  // filled from the stored document and not from the matching chunk.
  EXPECT_NE(verifications[0]["messages"][1]["content"].get<std::string>().find("<abstract>content a1</abstract>"),
            std::string::npos);

  // The hit whose document row is gone fails before any model call.
  const auto failed = events_of(events, "verification", EventType::OnAgentError);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]->data.error,
            "Verify Agent Error: found kb Some(1999) error, Can not found document 1999 KnowledgeQa");
  // The agent's error event is the one report of this failure; the tool around it must not add a
  // second.
  EXPECT_TRUE(events_of(events, "Slow Verify", EventType::OnToolError).empty());
}

TEST(ToBeVerified, TitlesAndMetadata) {
  search::KBSearchResult hit;
  hit.text = std::string(30, 'x');
  hit.purpose = {"note"};
  // `kb` keeps its own copy of the hit: the changes to `hit` below do not reach it, and its
  // metadata still shows the 30 x's and no file name.
  agents::ToBeVerified kb{hit};
  EXPECT_EQ(kb.title(), std::string(25, 'x'));
  // The cut counts characters, not bytes: 30 characters of three UTF-8 bytes each become 25, and
  // none is split.
  hit.text = "三十个汉字三十个汉字三十个汉字三十个汉字三十个汉字三十个汉字";
  EXPECT_EQ(agents::ToBeVerified{hit}.title(), "三十个汉字三十个汉字三十个汉字三十个汉字三十个汉字");
  // A file name takes precedence over the text and is used as the title.
  hit.file_name = "paper.pdf";
  EXPECT_EQ(agents::ToBeVerified{hit}.title(), "paper.pdf");
  // The 25-character cut applies to the title alone; both text fields keep all 30 characters.
  EXPECT_EQ(kb.metadata({"c"}),
            nlohmann::json::parse(R"({"document_id":0,"file_name":null,"text":")" + std::string(30, 'x') +
                                  R"(","criteria":["c"],"relevant_chunk":")" + std::string(30, 'x') +
                                  R"(","purpose":["note"],"uuid":null})"));
  search::scholar::paper::Paper paper;
  paper.title = "T";
  paper.authors = {"A", "B"};
  paper.uuid = "u";
  // Authors are joined into one string. A missing abstract becomes "N/A", while a missing url or
  // year stays null.
  EXPECT_EQ(agents::ToBeVerified{paper}.metadata({}),
            nlohmann::json::parse(
                R"({"title":"T","url":null,"authors":"A, B","uuid":"u","year":null,"criteria":[],"abstract":"N/A"})"));
}

}  // namespace
