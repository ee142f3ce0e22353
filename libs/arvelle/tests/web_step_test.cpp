// A web "search" step in a real turn: one web search per query against loopback stand-ins
// of the web search service and Google Scholar, then the reranker over the step's
// passages, then the "llm" step answering from what the reranker kept; and a stop while
// the turn waits on any of these services.
#include <map>
#include <set>

#include "arvelle/core/agents/planner_agent.hpp"
#include "arvelle/core/agents/verify_agent.hpp"
#include "harness.hpp"
#include "test_support/fake_http.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/model_fake.hpp"
#include "utils/str.hpp"

namespace {

using namespace arvelle_test;
using seaorm_db::entities::DocumentPurpose;
using test_support::ChatReply;
using test_support::FakeRequest;
using test_support::FakeResponse;

// A page of `sections` headed sections of about 800 characters each: the chunker gives
// one chunk per section. Section i carries the marker
// "rank<score>" when `scores` names it.
std::string page(const std::string& name, int sections, const std::map<int, int>& scores) {
  std::string html = "<html><body>";
  for (int i = 0; i < sections; ++i) {
    html += "<h2>" + name + " section " + std::to_string(i) + "</h2><p>";
    for (int w = 0; w < 120; ++w) html += name + "w" + std::to_string(w) + " ";
    if (auto s = scores.find(i); s != scores.end()) html += "rank" + std::to_string(s->second);
    html += "</p>";
  }
  return html + "</body></html>";
}

std::string jina_item(const std::string& url, const std::string& html) {
  return nlohmann::json({{"title", url}, {"url", url}, {"description", "d"}, {"content", "text"}, {"html", html}})
      .dump();
}

// Documents marked "rankNN" score NN/100; others 0.5.
double marked_score(std::string_view, std::string_view document) {
  auto at = document.find("rank");
  if (at == std::string_view::npos) return 0.5;
  return std::stoi(std::string(document.substr(at + 4, 2))) / 100.0;
}

class WebStep : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { load_config(); }
  void SetUp() override {
    ::setenv("JINA_SEARCH_URL", services_.base_url().c_str(), 1);
    ::setenv("SERPAPI_URL", services_.base_url().c_str(), 1);
    conf::update_config([this](conf::Config& c) {
      c.llm_endpoint = models_.base_url();
      c.reranker_endpoint = models_.base_url();
      c.serpapi_key = "serp-key";
      c.llm_context_max_tokens = 1000000;
      c.llm_prompt_max_token = 1000000;
    });
    models_.on_rerank(marked_score);
    answer_with(ChatReply::text("answered"));
    // Query a: a page of 60 chunks; b: one of 49; c: nothing. Scholar: the page of a
    // again (query a) and a paper (query c).
    services_.route("GET", "/", [](const FakeRequest& r) {
      const auto q = r.query.substr(2, r.query.find('&') - 2);
      std::string items;
      if (q == "a") items = jina_item("https://e.org/A", page("pa", 60, {{3, 95}, {7, 93}, {9, 90}}));
      if (q == "b") items = jina_item("https://e.org/B", page("pb", 49, {{1, 99}}));
      return FakeResponse::json(R"({"code":200,"data":[)" + items + "]}");
    });
    services_.route("GET", "/search.json", [](const FakeRequest& r) {
      const bool a = r.query.find("q=a&") != std::string::npos;
      const bool c = r.query.find("q=c&") != std::string::npos;
      std::string results;
      if (a) results = R"({"title":"dup","link":"https://e.org/A","snippet":"duplicate rank98"})";
      if (c) results = R"({"title":"paper","link":"https://s.org/p","snippet":"scholarly finding rank94"})";
      return FakeResponse::json(R"({"organic_results":[)" + results + "]}");
    });
  }

  // The planner plans a search and an answer from it; every other chat request gets `answer`.
  void answer_with(ChatReply answer) {
    models_.on_chat([answer](const test_support::ChatCall& call) {
      if (call.body["messages"][0]["content"] == agents::kPlannerPrompt)
        return ChatReply::text(
            R"({"thought":"t","tasks":[{"id":1,"task":"look up","dep":[],"function":"search","function_paras":)"
            R"({"core_words":[],"query":"a","rewrite_zh":["b"],"rewrite_en":["c"],"chunk_offset":0,"chunk_num":5}},)"
            R"({"id":2,"task":"answer","dep":[1],"function":"llm","function_paras":{"llm_query":"<|original|>"}}]})");
      return answer;
    });
  }

  std::vector<Event> turn() {
    AgentCtxParams p = params(1, 12);
    p.agent.original_message = ArvelleMsg{std::string("what is a")};
    p.agent.intention = DocumentPurpose::KnowledgeQa;
    p.agent.search_web = true;
    return top_level_turn(p, std::nullopt);
  }

  std::string answer_prompt() {
    auto requests = models_.requests_to("chat/completions");
    EXPECT_EQ(requests.size(), 2u);
    if (requests.size() != 2) return {};
    return nlohmann::json::parse(requests[1].body)["messages"].back()["content"].get<std::string>();
  }

  test_support::ModelFake models_;
  test_support::FakeHttpServer services_;
};

const Event* find_event(const std::vector<Event>& events, const std::string& name, EventType type) {
  for (const auto& e : events)
    if (e.name == name && e.event == type) return &e;
  return nullptr;
}

TEST_F(WebStep, RankedPassagesReplaceThePagesAndTheAnswerQuotesThem) {
  auto events = turn();
  std::set<std::string> searches;
  for (const auto& e : events)
    if (e.name == "web_search" && e.event == EventType::OnToolStart) searches.insert(e.data.action);
  EXPECT_EQ(searches, (std::set<std::string>{"Search Web With a", "Search Web With b", "Search Web With c"}));

  // Only the 60-section page is cut into candidates; the 49-section page is dropped.
  std::size_t sent = 0;
  for (const auto& r : models_.requests_to("rerank")) {
    auto body = nlohmann::json::parse(r.body);
    EXPECT_EQ(body["query"], "a");
    for (const auto& d : body["documents"]) {
      ++sent;
      EXPECT_EQ(d.get<std::string>().find("pb section"), std::string::npos);
    }
  }
  EXPECT_EQ(sent, 61u);  // 60 chunks and the paper; the duplicate URL never arrived

  const auto* ranked = find_event(events, "reranker", EventType::OnToolEnd);
  ASSERT_NE(ranked, nullptr);
  const auto& kept = ranked->data.content;
  ASSERT_EQ(kept.size(), 3u);  // 0.95, 0.94, 0.93; 0.90 is not above the threshold
  EXPECT_NE(kept[0]["text"].get<std::string>().find("pa section 3"), std::string::npos);
  EXPECT_EQ(kept[1]["web_type"], "SerpContent");
  EXPECT_EQ(kept[1]["url"], "https://s.org/p");
  EXPECT_NE(kept[2]["text"].get<std::string>().find("pa section 7"), std::string::npos);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(kept[i]["passage_id"], std::to_string(i));
    EXPECT_EQ(kept[i]["id"], std::to_string(i));
  }

  const auto prompt = answer_prompt();
  EXPECT_NE(prompt.find("<passage id=1>\n<content>\n## pa section 3"), std::string::npos) << prompt.substr(0, 400);
  EXPECT_NE(prompt.find("<passage id=2>\n<content>scholarly finding rank94</content>"), std::string::npos);
  EXPECT_EQ(prompt.find("pb section"), std::string::npos);
  EXPECT_EQ(prompt.find("<passage id=4>"), std::string::npos);
}

TEST_F(WebStep, FailedRerankingLeavesThePassagesAndReportsOnce) {
  models_.inject("rerank", {FakeResponse::json(R"({"error":"down"})", 500)});
  test_support::LogCapture log;
  auto events = turn();
  std::size_t errors = 0;
  for (const auto& e : events)
    if (e.event == EventType::OnToolError) {
      ++errors;
      EXPECT_EQ(e.name, "reranker");
      EXPECT_EQ(e.data.error.value_or("").rfind("WebSearch Error: rerank failed", 0), 0u) << e.data.error.value_or("");
    }
  EXPECT_EQ(errors, 1u);
  // The unranked pages and the paper are still the turn's passages.
  const auto prompt = answer_prompt();
  EXPECT_NE(prompt.find("pb section 47"), std::string::npos);
  EXPECT_NE(prompt.find("pa section 58"), std::string::npos);
  EXPECT_NE(prompt.find("scholarly finding rank94"), std::string::npos);
}

TEST_F(WebStep, ASearchThatFindsNothingStillEndsWithAnAnswer) {
  services_.route("GET", "/", [](const FakeRequest&) { return FakeResponse::json(R"({"code":200,"data":[]})"); });
  services_.route("GET", "/search.json",
                  [](const FakeRequest&) { return FakeResponse::json(R"({"organic_results":[]})"); });
  auto events = turn();
  const auto* ranked = find_event(events, "reranker", EventType::OnToolEnd);
  ASSERT_NE(ranked, nullptr);
  EXPECT_TRUE(ranked->data.content.empty()) << ranked->data.content.dump();
  EXPECT_TRUE(models_.requests_to("rerank").empty());
  EXPECT_EQ(answer_prompt().find("<passage id="), std::string::npos);
}

// A search the web search service refuses (no key set) costs only its own hits, and its
// step's end event tells why it found nothing; a step whose searches answered has no error.
TEST_F(WebStep, ARefusedWebSearchIsToldInItsStepsEndEvent) {
  const std::string key = conf::config()->jina_api_key;
  conf::update_config([](conf::Config& c) { c.jina_api_key = ""; });
  const std::string refusal = R"({"code":401,"name":"AuthenticationRequiredError"})";
  services_.route("GET", "/", [&refusal](const FakeRequest& r) {
    if (r.query.rfind("q=a&", 0) == 0)
      return FakeResponse::json(R"({"code":200,"data":[)" + jina_item("https://e.org/A", page("pa", 2, {})) + "]}");
    return FakeResponse::json(refusal, 401);
  });
  services_.route("GET", "/search.json",
                  [](const FakeRequest&) { return FakeResponse::json(R"({"organic_results":[]})"); });
  auto events = turn();
  conf::update_config([&key](conf::Config& c) { c.jina_api_key = key; });
  const std::string told = "Jina search failed, Jina AI search failed with status 401 Unauthorized: " + refusal +
                           ". The web search service at " + services_.base_url() +
                           " refused a call without a key (HTTP 401): JINA_API_KEY is not set; set it to a key of "
                           "that service";
  std::map<std::string, std::optional<std::string>> errors;
  std::map<std::string, nlohmann::json> contents;
  for (const auto& e : events) {
    if (e.name != "web_search") continue;
    EXPECT_NE(e.event, EventType::OnToolError);
    if (e.event != EventType::OnToolEnd) continue;
    errors[e.data.action] = e.data.error;
    contents[e.data.action] = e.data.content;
  }
  EXPECT_EQ(errors, (std::map<std::string, std::optional<std::string>>{
                        {"Search Web With a", std::nullopt}, {"Search Web With b", told}, {"Search Web With c", told}}));
  EXPECT_EQ(contents["Search Web With a"].size(), 1u);
  EXPECT_TRUE(contents["Search Web With b"].is_null());
  EXPECT_NE(find_event(events, "llm_agent", EventType::OnAgentEnd), nullptr);  // the turn still answers
}

TEST_F(WebStep, SlowPathVerifiesEveryHitAndReportsAFailedVerificationOnce) {
  const std::string alpha = "alpha findings about the question in some detail";
  const std::string template_text = "Question: {question}\nResult: {search_result}";
  const std::string alpha_prompt = "Question: a\nResult: " + alpha;
  const auto budget = utils::str::calculate_length(alpha_prompt) - 1;  // one token short
  conf::update_config([&](conf::Config& c) {
    c.verifier_user_prompt = template_text;
    c.llm_prompt_max_token = budget;
  });
  // The step's own query finds two hits; the turn's message, searched first, none.
  services_.route("GET", "/", [&](const FakeRequest& r) {
    if (r.query.rfind("q=a&", 0) != 0) return FakeResponse::json(R"({"code":200,"data":[]})");
    auto item = [](const std::string& t, const std::string& c) {
      return nlohmann::json({{"title", t}, {"url", "https://e.org/" + t}, {"description", "d " + t}, {"content", c}})
          .dump();
    };
    return FakeResponse::json(R"({"code":200,"data":[)" + item("one", alpha) + "," + item("two", "b") + "]}");
  });
  models_.on_chat([](const test_support::ChatCall& call) {
    const auto system = call.body["messages"][0]["content"].get<std::string>();
    if (system == agents::kPlannerPrompt)
      return ChatReply::text(
          R"({"thought":"t","tasks":[{"id":1,"task":"look up","dep":[],"function":"search","function_paras":)"
          R"({"core_words":[],"query":"a","rewrite_zh":[],"rewrite_en":[],"chunk_offset":0,"chunk_num":5}}]})");
    if (call.last_user_message().ends_with("Result: b")) return ChatReply::status(400, R"({"error":"refused"})");
    return ChatReply::text(R"({"reasoning":"fits","matches":"yes"})");
  });
  test_support::LogCapture log;
  AgentCtxParams p = params(1, 12);
  p.agent.original_message = ArvelleMsg{std::string("what is a")};
  p.agent.intention = DocumentPurpose::KnowledgeQa;
  p.agent.slow_search = true;
  p.agent.search_web = true;
  auto events = top_level_turn(p, std::nullopt);

  // The step's result lists both hits; each is judged under its title and URL.
  const auto* searched = find_event(events, "search", EventType::OnToolEnd);
  ASSERT_NE(searched, nullptr);
  EXPECT_EQ(searched->data.content.size(), 2u);
  std::vector<nlohmann::json> verifications;
  for (const auto& r : models_.requests_to("chat/completions")) {
    auto body = nlohmann::json::parse(r.body);
    if (body["messages"][0]["content"] == agents::kVerificationPrompt) verifications.push_back(body);
  }
  ASSERT_EQ(verifications.size(), 2u);
  std::set<std::string> prompts;
  for (const auto& v : verifications) {
    EXPECT_EQ(v["messages"].size(), 2u);
    prompts.insert(v["messages"][1]["content"].get<std::string>());
  }
  EXPECT_EQ(prompts,
            (std::set<std::string>{utils::str::truncate_text(alpha_prompt, budget), "Question: a\nResult: b"}));
  EXPECT_EQ(log.count_prefix("User prompt exceeds max context tokens, truncating..."), 1u);
  const auto* judged = find_event(events, "verifier_agent", EventType::OnAgentEnd);
  ASSERT_NE(judged, nullptr);
  EXPECT_EQ(judged->data.action, "one");
  EXPECT_EQ(judged->data.metadata,
            nlohmann::json::parse(R"({"description":"d one","title":"one","url":"https://e.org/one"})"));

  // The refused verification: the agent's error, then one error of its hidden tool.
  std::vector<std::string> failures;
  for (const auto& e : events)
    if (e.event == EventType::OnAgentError || e.event == EventType::OnToolError) failures.push_back(e.name);
  EXPECT_EQ(failures, (std::vector<std::string>{"verifier_agent", "Verify"}));
  for (const auto& e : events) EXPECT_FALSE(e.name == "Verify" && e.event != EventType::OnToolError) << e.data.action;
}

// A stop while the turn waits on an outside call that never answers (every client's own
// time-out is 30 s or more): the call ends at the stop and no later step sends anything.
TEST_F(WebStep, AStopDuringAnOutsideCallEndsTheTurnThere) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<bool()> held;  // the hung call has been sent
    std::size_t chats;           // chat requests by the end (the planner's, and the hung answer's)
  };
  const Case cases[] = {
      {"web search", [&] { services_.route("GET", "/", [](const FakeRequest&) { return hung_answer(); }); },
       [&] { return !services_.requests_to("/").empty(); }, 1},
      {"scholarly search",
       [&] { services_.route("GET", "/search.json", [](const FakeRequest&) { return hung_answer(); }); },
       [&] { return !services_.requests_to("/search.json").empty(); }, 1},
      {"rerank", [&] { models_.inject("rerank", {hung_answer()}); },
       [&] { return !models_.requests_to("rerank").empty(); }, 1},
      // The answer's stream hung before its first byte: the planner's reply, then nothing.
      {"model stream", [&] { answer_with(ChatReply::hang()); },
       [&] { return models_.requests_to("chat/completions").size() == 2; }, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();  // the normal services again, then this case's hung one
    services_.clear_requests();
    models_.http().clear_requests();
    c.arrange();
    test_support::LogCapture log;
    AgentCtxParams p = params(1, 12);
    p.agent.original_message = ArvelleMsg{std::string("what is a")};
    p.agent.intention = DocumentPurpose::KnowledgeQa;
    p.agent.search_web = true;
    auto stopped = stopped_turn(p, std::nullopt, c.held);
    expect_stopped(stopped, log);
    // No step after the stopped one: no reranking after a stopped search, no answer.
    if (std::string(c.name).ends_with("search")) EXPECT_TRUE(models_.requests_to("rerank").empty());
    EXPECT_EQ(models_.requests_to("chat/completions").size(), c.chats);
  }
}
}  // namespace
