// A plan run through the turn: "llm" steps become answering agents in the same turn,
// each asking the model with the identity prompt, the turn's message (with history) for
// a placeholder or its own text (without) for plain text; unreadable steps are skipped.
#include "arvelle/core/agents/llm_agent.hpp"
#include "arvelle/core/agents/verify_agent.hpp"
#include "arvelle/tasks/into_tasks.hpp"
#include "arvelle/tasks/tools/llm_tool.hpp"
#include "arvelle/tasks/tools/search/tool.hpp"
#include "harness.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/model_fake.hpp"

namespace {

using namespace arvelle_test;
using test_support::ChatReply;

// A query is a placeholder when it begins with "<|" and ends with "|>". The two may share the bar,
// so "<|>" qualifies while "<|" does not. The text between them plays no part.
TEST(LlmQuery, PlaceholderOrPlainText) {
  struct Case {
    nlohmann::json paras;
    std::optional<tasks::LlmQuery::Kind> kind;  // nothing: does not read
  };
  using K = tasks::LlmQuery::Kind;
  // Nested braces of name and value pairs become a JSON object, so the positional form needs an
  // explicit array. Unknown fields are ignored, but a query that is not a string, a missing key or
  // a bare string does not read.
  const Case cases[] = {
      {{{"llm_query", "<|original|>"}}, K::Placeholder},
      {{{"llm_query", "<|"}}, K::PlainText},
      {{{"llm_query", "<|>"}}, K::Placeholder},
      {{{"llm_query", ""}}, K::PlainText},
      {{{"llm_query", "what is x?"}, {"other", 1}}, K::PlainText},
      {nlohmann::json::array({"<|q|>"}), K::Placeholder},
      {{{"llm_query", 7}}, std::nullopt},
      {{{"query", "x"}}, std::nullopt},
      {"text", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.paras.dump());
    auto p = tasks::LlmParam::read(c.paras);
    // Asserting that both sides agree on having a value is what makes the dereference of `c.kind`
    // below valid.
    ASSERT_EQ(p.has_value(), c.kind.has_value());
    if (p) EXPECT_EQ(p->llm_query.kind, *c.kind);
  }
}

// Points the configuration at a fake chat server of its own for each test. The tests build their
// contexts themselves, with or without the database, so the fixture offers no helper for running
// an agent.
class PlanRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { load_config(); }
  void SetUp() override {
    Database::shared().clear();
    conf::update_config([this](conf::Config& c) {
      c.llm_endpoint = fake_.base_url();
      c.llm_api_key = "sk-secret";
      c.llm_model_name = "fake-model";
    });
  }
  test_support::ModelFake fake_;
};

TEST_F(PlanRun, LlmStepsRunAnsweringAgentsInTheTurn) {
  test_support::LogCapture log;
  // One scripted reply serves both model calls of this test; the two recorded completions below
  // depend on that.
  fake_.chat_replies({ChatReply::streamed({"an", "swer"})});
  auto [ctx, rx] = AgentContext::with_params(params(Database::kSession, 12), new_run_id(),
                                             Database::shared().connection(), std::nullopt);
  ctx->push_history({Message::user("earlier question"), Message::assistant("earlier answer")});
  // Step 2 cannot be read because its query is a number. Step 3 depends on it and must run all the
  // same, so a skipped dependency does not hold back the steps after it.
  auto plan = tasks::Thought::read(R"({thought: 'plan', tasks: [
      {id: 1, task: 'answer the user', dep: [], function: 'llm', function_paras: {llm_query: '<|original|>'}},
      {id: 2, task: 'bad step', dep: [], function: 'llm', function_paras: {llm_query: 3}},
      {id: 3, task: 'define it', dep: [2], function: 'llm', function_paras: {llm_query: 'What is a tree?'}},
    ]})");
  ASSERT_TRUE(plan.has_value());
  auto planner = std::make_unique<TestAgent>(
      "planner_agent", "Task planning",
      [plan = *plan](Ctx) -> asio::awaitable<Result<TaskResult>> { co_return TaskResult{plan}; });
  std::vector<Event> events;
  auto ran = run_turn(std::move(ctx), rx, std::move(planner));
  events = std::move(ran.events);
  auto outcome = std::move(ran.result);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();

  std::vector<std::string> answered;
  // The executor's id is gathered in a first pass over all frames and compared in a second, so the
  // check does not depend on where its frames lie among those of its children.
  Uuid executor{};
  for (const auto& e : events) {
    EXPECT_NE(e.name, "Llm");  // the tool itself reports nothing
    if (e.name == "executor_agent") executor = e.run_id;
    // Only start frames are counted, so each answering agent appears once however many frames it
    // sends.
    if (e.name == "llm_agent" && e.event == EventType::OnAgentStart) answered.push_back(e.data.action);
  }
  // Sorted because the order in which the two steps start is not part of what is tested.
  std::sort(answered.begin(), answered.end());
  EXPECT_EQ(answered, (std::vector<std::string>{"answer the user", "define it"}));
  for (const auto& e : events) {
    if (e.name != "llm_agent") continue;
    EXPECT_EQ(e.parent_id, executor);
    // An answering agent takes the step's task text as its action and the step's id as its task
    // id, and this must hold for each of its frames, not just the first.
    EXPECT_EQ(e.task_id, e.data.action == "answer the user" ? 1 : 3);
  }
  // Compared by prefix, since the line goes on with the reason; the plan conversion test below
  // checks such a reason too.
  EXPECT_EQ(log.count_prefix("plan step 2 skipped: its parameters do not read"), 1u);

  // What the model was asked: the identity prompt, then history only for the placeholder.
  auto requests = fake_.requests_to("chat/completions");
  ASSERT_EQ(requests.size(), 2u);
  std::vector<std::string> asked;
  for (const auto& r : requests) {
    auto messages = nlohmann::json::parse(r.body)["messages"];
    EXPECT_EQ(messages[0], nlohmann::json({{"role", "system"}, {"content", agents::kIdentityPrompt}}));
    std::string shape;
    // Joins all contents after the system message with " | ", so that one string shows both the
    // history and its order.
    for (std::size_t i = 1; i < messages.size(); ++i)
      shape += (i > 1 ? " | " : "") + messages[i]["content"].get<std::string>();
    asked.push_back(shape);
  }
  std::sort(asked.begin(), asked.end());
  // The placeholder is replaced by the turn's message "hello", not by the step's task text. The
  // plain query stands alone without history; it sorts first because capitals precede lower-case
  // letters.
  EXPECT_EQ(asked, (std::vector<std::string>{"What is a tree?", "earlier question | earlier answer | hello"}));

  // Each answer is recorded against its agent's start row.
  EXPECT_EQ(Database::shared().query_one(
                "SELECT count(*) FROM chat_llm_completions c JOIN chat_messages m ON m.id = c.message_id "
                "WHERE m.metadata->>'name' = 'llm_agent' AND m.status = 'started'"),
            "2");
  // Neither step has search results to draw on, so each of the two agents logs this once.
  EXPECT_EQ(log.count_prefix("not found document for llm_agent task "), 2u);
}

TEST_F(PlanRun, AVerificationIsAskedWithoutHistory) {
  fake_.chat_replies({ChatReply::text(R"({"reasoning":"fits","matches":"yes"})")});
  auto [ctx, rx] = AgentContext::with_params(params(1, 12), new_run_id(), std::nullopt, std::nullopt);
  // This history is there to be left out: the request below must hold two messages, not four.
  ctx->push_history({Message::user("earlier"), Message::assistant("answer")});
  auto agent = std::make_unique<agents::VerifyAgent>(std::nullopt, "Does this page answer it?", "Page title",
                                                     nlohmann::json{{"url", "u"}}, 0);
  // The agent is captured by reference and moved when the lambda is called, which works because
  // `run_sync` returns only after the run has ended.
  auto outcome = run_sync<Result<TaskResult>>([ctx = ctx, &agent]() { return ctx->run(std::move(agent)); });
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
  auto messages = nlohmann::json::parse(fake_.requests_to("chat/completions").at(0).body)["messages"];
  ASSERT_EQ(messages.size(), 2u);
  const std::string prompt = messages[0]["content"];
  // Equality with the constant shows which prompt is sent, but it would still pass if the constant
  // itself were changed. The literal pieces below hold its wording in place.
  EXPECT_EQ(prompt, agents::kVerificationPrompt);
  for (const char* piece :
       {"## Your Task", "## Evaluation Criteria", "## Output Format", "## Judgment Principles", "## Important Notes",
        "\"reasoning\"", "\"matches\": \"yes/no/partial\"",
        "You must strictly output in the following JSON format, without including any other content:"})
    EXPECT_NE(prompt.find(piece), std::string::npos) << piece;
  EXPECT_TRUE(
      prompt.starts_with("You are a professional content verification expert responsible for evaluating whether "
                         "the searched materials match the user's specific requirements."));
  // The user message is the bare question, so neither the page title nor the metadata given to the
  // agent is added to it.
  EXPECT_EQ(messages[1]["content"], "Does this page answer it?");
}

TEST(SearchVerifySteps, QueriesThenTheOriginalQuestion) {
  tasks::SearchVerify plan{{"a", "b"}, {"c1"}, std::string("q")};
  // Each query becomes a step, and the original question follows as the last one, giving 2 + 1 = 3
  // steps with ids counting from 0. The criteria are not steps; they go into the parameters of
  // each.
  auto steps = tasks::to_steps(plan);
  ASSERT_EQ(steps.size(), 3u);
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(steps[i].id, static_cast<std::int32_t>(i));
    EXPECT_EQ(steps[i].function, tasks::ArdoTool::SearchVerify);
    EXPECT_TRUE(steps[i].dep.empty());
    EXPECT_EQ(steps[i].function_paras, nlohmann::json::parse(R"({"criteria":["c1"],"original_query":"q"})"));
    texts.push_back(steps[i].task);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"a", "b", "q"}));
  // With no queries at all the original question still yields one step, so the plan is never
  // empty.
  EXPECT_EQ(tasks::to_steps(tasks::SearchVerify{{}, {}, std::string("q")}).size(), 1u);
}

TEST(PassagePrompt, HoldsThePassagesAndTheQuestion) {
  // The passages are inserted as given, tags included, ahead of the question, which gets its own
  // <question> tags. An empty passage block is kept rather than dropped.
  EXPECT_EQ(
      agents::passage_prompt("<passages>\n\n</passages>", "Why?"),
      "根据以下检索得到的文本片段，回答后续问题。回答时引用用于回答的文本片段。\n\n## 文本片段\n<passages>\n\n</passages>"
      "\n\n## 后续问题\n<question>Why?</question>");
}

TEST(PlanIntoTasks, EachStepItsToolUnreadableStepsLeftOut) {
  test_support::LogCapture log;
  // Step 2 lists itself among its dependencies, step 3 uses the positional parameter form, and
  // step 4 fails on the negative chunk_num.
  auto plan = tasks::Thought::read(R"({thought: 'p', tasks: [
      {id: 1, task: 'find', dep: [], function: 'search', function_paras:
        {core_words: ['w'], query: 'q', rewrite_zh: [], rewrite_en: [], chunk_offset: 0, chunk_num: 5}},
      {id: 2, task: 'check', dep: [1, 2], function: 'search_verify', function_paras: {original_query: 'o', criteria: ['c']}},
      {id: 3, task: 'answer', dep: [1, 2], function: 'llm', function_paras: ['<|original|>']},
      {id: 4, task: 'bad', dep: [], function: 'search', function_paras:
        {core_words: [], query: 'q', rewrite_zh: [], rewrite_en: [], chunk_offset: 0, chunk_num: -1}},
      {id: 5, task: 'after bad', dep: [4], function: 'llm', function_paras: {llm_query: 'x'}},
    ]})");
  ASSERT_TRUE(plan.has_value());
  auto made = tasks::as_tasks(*plan, tasks::plan_template(std::nullopt), tasks::new_seen_set());
  struct Want {
    std::int32_t id;
    const char* name;
    const char* action;
    std::vector<std::int32_t> deps;
  };
  // Search and search-and-verify tasks come out without dependencies, which also removes step 2's
  // reference to itself. Llm tasks keep theirs as written, even step 5's reference to step 4,
  // which was left out.
  const std::vector<Want> want = {{1, "search", "find", {}},
                                  {2, "search_and_verify", "check", {}},
                                  {3, "Llm", "answer", {1, 2}},
                                  {5, "Llm", "after bad", {4}}};
  // Stops here on a mismatch, because the loop below indexes `made` by the length of `want`.
  ASSERT_EQ(made.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(made[i]->id(), want[i].id);
    EXPECT_EQ(made[i]->task_id(), want[i].id);
    EXPECT_EQ(made[i]->name(), want[i].name);
    EXPECT_EQ(made[i]->action_name(), want[i].action);
    EXPECT_EQ(made[i]->deps(), want[i].deps);
  }
  // The prefix includes the start of the reason, which proves that the value -1 caused the skip
  // and not some other field.
  EXPECT_EQ(log.count_prefix("plan step 4 skipped: its parameters do not read: invalid value: integer `-1`"), 1u);

  // A search-and-verify plan: one slow search per query, then the original query.
  tasks::SearchVerify verify{{"a", "b"}, {"c"}, std::string("q")};
  auto slow = tasks::as_tasks(verify, tasks::plan_template(std::nullopt), tasks::new_seen_set());
  std::vector<std::string> actions;
  for (const auto& t : slow) {
    EXPECT_EQ(t->name(), "search_and_verify");
    EXPECT_TRUE(t->deps().empty());
    // Id and action in one string check that the numbering follows the queries and ends with the
    // original question.
    actions.push_back(std::to_string(t->id()) + ":" + std::string(t->action_name()));
  }
  EXPECT_EQ(actions, (std::vector<std::string>{"0:a", "1:b", "2:q"}));
}

TEST(SearchRequest, TheTurnsMessagePagingAndListsBounded) {
  // This test has no fixture to load the configuration for it.
  load_config();
  // The closing 2 and 5 are the search's own offset and count, used when the turn sets no paging.
  tasks::SearchParam param{{"w"}, "q", {"q", "r"}, {}, 2, 5};
  tasks::SearchTool tool(1, "find", {}, param, tasks::plan_template(std::nullopt));
  struct Case {
    std::optional<std::int64_t> limit, offset;
    std::uint64_t want_limit, want_offset;
  };
  // Without turn values the search's 5 and 2 apply. An explicit 0 is kept and not taken for a
  // missing value. Limits are held within 0 to 1000, so 5000 becomes 1000 and -1 becomes 0;
  // offsets within 0 to 2147483647, so -3 becomes 0 and 2^40 the maximum.
  const Case cases[] = {{std::nullopt, std::nullopt, 5, 2},
                        {0, 0, 0, 0},
                        {5000, -3, 1000, 0},
                        {-1, std::int64_t{1} << 40, 0, 2147483647}};
  for (const auto& c : cases) {
    AgentCtxParams p = params(1, 12);
    // The same team is given both singly and in the list, and the filter below holds it twice: the
    // two are joined without removing duplicates.
    p.team_id = 7;
    p.team_ids = {7};
    p.limit = c.limit;
    p.offset = c.offset;
    auto [ctx, rx] = AgentContext::with_params(p, new_run_id(), std::nullopt, std::nullopt);
    auto s = tool.build_search_param(ctx, search::SearchSource::KnowledgeBase, search::Granularity::Chunk,
                                     search::SearchScope{});
    ASSERT_TRUE(s) << s.error().display();
    EXPECT_EQ(s->limit, c.want_limit);
    EXPECT_EQ(s->offset, c.want_offset);
    EXPECT_EQ(s->original_query, "q");
    // The turn's message comes first, then the query, then its rewrites. "q" is both the query and
    // a rewrite but appears once, so unlike the team ids this list drops duplicates.
    EXPECT_EQ(s->queries, (std::vector<std::string>{"hello", "q", "r"}));
    EXPECT_EQ(s->keywords, std::vector<std::string>{"w"});
    // Both levels are optional, so they are asserted before the filter is dereferenced.
    ASSERT_TRUE(s->kb_search_params && s->kb_search_params->filter);
    EXPECT_EQ(s->kb_search_params->filter->team_ids, (std::vector<std::int64_t>{7, 7}));
    EXPECT_EQ(s->kb_search_params->filter->user_ids, std::vector<std::int64_t>{12});
    EXPECT_EQ(s->kb_search_params->filter->purposes, std::vector<std::string>{"general_qa"});
  }
}

}  // namespace
