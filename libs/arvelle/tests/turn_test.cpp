// Whole turns with the top-level agent over a real database and the chat fake: the
// sub-agent a turn's parameters choose, a planned turn whose "llm" step answers, the
// next turn's history, and a repeated question planned without history.
#include "arvelle/core/agents/arvelle.hpp"
#include "arvelle/core/agents/llm_agent.hpp"
#include "arvelle/core/agents/planner_agent.hpp"
#include "harness.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/model_fake.hpp"

namespace {

using namespace arvelle_test;
using agents::SubAgent;
using seaorm_db::entities::DocumentPurpose;
using test_support::ChatReply;

// Checks which sub-agent a turn gets, how stored calls turn into history, and how whole planned
// turns run. The Arvelle tests need parameters or JSON alone. The Turn fixture adds a database and
// a chat fake that answers the planner's prompt with a one-step plan and other prompts with
// "forty" and "-two" as a stream. Calls to turn() share one session, so a later call in a test
// sees what the earlier ones stored, and SetUp clears the database between tests. Results are read
// from the events, the stored rows, the log and the requests the fake received.
TEST(Arvelle, ChoosesItsSubAgent) {
  load_config();
  struct Case {
    bool long_doc;
    DocumentPurpose intention;
    bool slow_search, search_web;
    SubAgent want;
  };
  // The last row shows that a long document outranks the other settings: slow search is on, yet
  // the general planner is chosen. Without one, GeneralQa ignores slow search, and KnowledgeQa
  // uses it: off gives the general planner, on with web search the search planner step, on without
  // web search the verified search.
  const Case cases[] = {
      {false, DocumentPurpose::GeneralQa, false, false, SubAgent::GeneralQa},
      {false, DocumentPurpose::GeneralQa, true, false, SubAgent::GeneralQa},
      {false, DocumentPurpose::KnowledgeQa, false, true, SubAgent::PlannerGeneral},
      {false, DocumentPurpose::KnowledgeQa, true, true, SubAgent::PlannerSearch},
      {false, DocumentPurpose::KnowledgeQa, true, false, SubAgent::SearchPlanner},
      {true, DocumentPurpose::GeneralQa, true, false, SubAgent::PlannerGeneral},
  };
  for (const auto& c : cases) {
    ArvelleParam p;
    // "compare them" holds no summary word, which keeps the long-document case with the planner
    // and away from the summary agent.
    p.original_message =
        c.long_doc ? ArvelleMsg{ArvelleMsg::LongDoc{"compare them", {1, 2}}} : ArvelleMsg{std::string("hi")};
    p.intention = c.intention;
    p.slow_search = c.slow_search;
    p.search_web = c.search_web;
    EXPECT_EQ(agents::choose_sub_agent(p), c.want);
  }
  ArvelleParam general;
  general.original_message = ArvelleMsg{std::string("hi")};
  // with_params already creates the sub-agent, so its name and its link to the parent's run id can
  // be checked before anything runs.
  auto top = agents::Arvelle::with_params(general);
  ASSERT_NE(top.sub_agent(), nullptr);
  EXPECT_EQ(top.sub_agent()->name(), "general_qa_agent");
  EXPECT_EQ(top.sub_agent()->parent_id(), top.run_id());
  ArvelleParam verified = general;
  verified.intention = DocumentPurpose::KnowledgeQa;
  verified.slow_search = true;
  EXPECT_EQ(agents::Arvelle::with_params(verified).sub_agent()->name(), "search_verify_agent");
}

// The answer decides: it must be an object with "content", either under "message" or first in an
// array. With it there are two messages even if the question is missing; without it, or with a
// plain string in its place, there are none.
TEST(Arvelle, StoredCallsBecomeQuestionAnswerPairs) {
  EXPECT_EQ(
      agents::messages_from(nlohmann::json::parse(R"({"message":{"content":"a"},"original_message":"q"})")).size(), 2u);
  EXPECT_EQ(agents::messages_from(nlohmann::json::parse(R"([{"content":"a"},"q"])")).size(), 2u);
  EXPECT_EQ(agents::messages_from(nlohmann::json::parse(R"({"message":{"content":"a"}})")).size(), 2u);
  EXPECT_TRUE(agents::messages_from(nlohmann::json::parse(R"({"original_message":"q"})")).empty());
  EXPECT_TRUE(agents::messages_from(nlohmann::json::parse(R"({"message":"a"})")).empty());
  EXPECT_TRUE(agents::messages_from(nlohmann::json()).empty());
}

class Turn : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { load_config(); }
  void SetUp() override {
    Database::shared().clear();
    // The fake server is new for each test, so its address has to be set here and not once per
    // suite. The model name and the suffix reappear in the texts the tests expect.
    conf::update_config([this](conf::Config& c) {
      c.llm_endpoint = fake_.base_url();
      c.llm_model_name = "fake-model";
      c.plan_suffix = " (answer with a plan)";
    });
    // The planner gets a plan with one answering step; the answering agent an answer.
    fake_.on_chat([](const test_support::ChatCall& call) {
      // The plan's "<|original|>" stands for the turn's message: the answering request ends with
      // the message itself, not with this marker.
      const auto system = call.body["messages"][0]["content"].get<std::string>();
      if (system == agents::kPlannerPrompt)
        return ChatReply::text(R"({"thought":"answer","tasks":[{"id":1,"task":"reply","dep":[],"function":"llm",)"
                               R"("function_paras":{"llm_query":"<|original|>"}}]})");
      return ChatReply::streamed({"forty", "-two"});
    });
  }

  std::vector<Event> turn(const std::string& message) {
    ArvelleParam param;
    param.original_message = ArvelleMsg{message};
    param.intention = DocumentPurpose::KnowledgeQa;
    AgentCtxParams p = params(Database::kSession, 12);
    p.agent = param;
    return top_level_turn(p, Database::shared().connection());
  }

  test_support::ModelFake fake_;
};

TEST_F(Turn, APlannedTurnAnswersAndTheNextTurnCarriesItsHistory) {
  test_support::LogCapture log;
  auto events = turn("What is the answer?");
  std::vector<std::string> seen;
  // Name, event type and action are joined into one string, so a single comparison covers the
  // order and the number of events too.
  for (const auto& e : events) seen.push_back(e.name + ":" + std::string(to_text(e.event)) + ":" + e.data.action);
  // The planner's one-piece reply makes 1 + 2 = 3 stream events, and the answer's two pieces make
  // 2 + 2 = 4.
  const std::vector<std::string> want = {
      "arvelle:onAgentStart:",
      // Each streamed answer also has the empty deltas of its role and finish chunks.
      "planner_agent:onAgentStart:Task planning",
      "planner_agent:onAgentStream:Task planning",
      "planner_agent:onAgentStream:Task planning",
      "planner_agent:onAgentStream:Task planning",
      "planner_agent:onAgentEnd:Task planning",
      "executor_agent:onAgentStart:",
      "llm_agent:onAgentStart:reply",
      "llm_agent:onAgentStream:reply",
      "llm_agent:onAgentStream:reply",
      "llm_agent:onAgentStream:reply",
      "llm_agent:onAgentStream:reply",
      "llm_agent:onAgentEnd:reply",
      "executor_agent:onAgentEnd:",
      "arvelle:onAgentEnd:",
  };
  EXPECT_EQ(seen, want);
  const auto& db = Database::shared();
  // The 15 events above less the 3 + 4 deltas leave 8 rows.
  EXPECT_EQ(db.query_one("SELECT count(*) FROM chat_messages"), "8");  // every event but the deltas
  // Joining on the started message shows that a model call is recorded against its agent's start
  // row, and ordering by completion id puts the planner first.
  EXPECT_EQ(db.query_one("SELECT string_agg(m.metadata->>'name', ',' ORDER BY c.id) FROM chat_llm_completions c "
                         "JOIN chat_messages m ON m.id = c.message_id AND m.status = 'started'"),
            "planner_agent,llm_agent");
  // History is switched on even though the session holds no earlier answer yet; the lookup then
  // finds 0.
  EXPECT_TRUE(log.contains("this planner will with the history context: true"));
  EXPECT_TRUE(log.contains("found 0 llm_agent start in session 9007199254740993"));

  // The planner's request: its prompt, the message with the suffix; the answer's: the message.
  auto requests = fake_.requests_to("chat/completions");
  ASSERT_EQ(requests.size(), 2u);
  auto planner_messages = nlohmann::json::parse(requests[0].body)["messages"];
  EXPECT_EQ(planner_messages.back()["content"], "What is the answer? (answer with a plan)");

  // A second, different question: the planner uses history, and the answer's request
  // carries the first question and its answer.
  fake_.http().clear_requests();
  turn("And why?");
  EXPECT_TRUE(log.contains("found 1 llm_agent start in session 9007199254740993"));
  requests = fake_.requests_to("chat/completions");
  ASSERT_EQ(requests.size(), 2u);
  auto answer_messages = nlohmann::json::parse(requests[1].body)["messages"];
  std::vector<std::string> contents;
  for (const auto& m : answer_messages) contents.push_back(m["content"].get<std::string>());
  // The two streamed pieces come back from storage as one message, and the earlier question
  // appears without the plan suffix that was added for the planner.
  EXPECT_EQ(contents,
            (std::vector<std::string>{agents::kIdentityPrompt, "What is the answer?", "forty-two", "And why?"}));

  // The same question again is planned without history.
  turn("And why?");
  EXPECT_TRUE(log.contains("this planner will with the history context: false"));
}

// A planner reply that is no plan (prose, or JSON of another shape) still ends in an
// answer to the turn's message, and the planner's end event says the plan could not be
// read, naming the model's setting.
TEST_F(Turn, AReplyThatIsNoPlanIsAnsweredWithoutAPlanAndSaysSo) {
  // One reply is not JSON at all; the other parses but has no "tasks". Both must take the same
  // path.
  const char* replies[] = {"I would search for it first, then answer.", R"({"steps":["search","answer"]})"};
  for (const char* reply : replies) {
    SCOPED_TRACE(reply);
    // SetUp runs once per test, not per reply. Without these clears the second pass would repeat a
    // stored question and find four requests instead of two.
    Database::shared().clear();
    fake_.http().clear_requests();
    fake_.on_chat([reply](const test_support::ChatCall& call) {
      if (call.body["messages"][0]["content"] == agents::kPlannerPrompt) return ChatReply::text(reply);
      return ChatReply::streamed({"forty", "-two"});
    });
    // Created inside the loop so that the count of the notice below covers one reply at a time.
    test_support::LogCapture log;
    auto events = turn("What is the answer?");
    // "fake-model" is the name set in SetUp; the two must change together.
    const std::string notice =
        "The chat model's plan could not be read: the model named by LLM_MODEL_NAME (fake-model) did not answer with "
        "the JSON plan that the plan instruction asks for, so the question is answered without searching";
    // Empty until a planner end event brings an error, so a missing event and an end without an
    // error both fail the comparison.
    std::optional<std::string> planner_error;
    std::string answer;
    for (const auto& e : events) {
      if (e.name == "planner_agent" && e.event == EventType::OnAgentEnd) planner_error = e.data.error;
      if (e.name == "llm_agent" && e.event == EventType::OnAgentStream && e.data.content.is_string())
        answer += e.data.content.get<std::string>();
      // The unreadable plan is reported on the planner's normal end event, so no agent may end in
      // an error event.
      EXPECT_NE(e.event, EventType::OnAgentError) << e.name;
    }
    EXPECT_EQ(planner_error, notice);
    EXPECT_EQ(answer, "forty-two");
    EXPECT_EQ(log.count_prefix(notice), 1u);
    auto requests = fake_.requests_to("chat/completions");
    ASSERT_EQ(requests.size(), 2u);
    // The answering agent gets the bare question as its last message: neither the plan suffix nor
    // the unusable reply follows it.
    EXPECT_EQ(nlohmann::json::parse(requests[1].body)["messages"].back()["content"], "What is the answer?");
  }
}

}  // namespace
