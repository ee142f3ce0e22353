// Model calls against the loopback chat fake: streamed deltas as frames, the reply read
// as a plan or kept as text, the record of the call, retries of whole answers, a stream
// that breaks or is cancelled, and how much history a request carries.
#include "harness.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/model_fake.hpp"
#include "test_support/wait.hpp"

namespace {

using namespace arvelle_test;
using test_support::ChatReply;
using test_support::ModelFake;

// Asks the model once on the agent's behalf: system prompt "sys", the given question.
AgentWork asks(std::string question, std::optional<bool> stream = std::nullopt) {
  // Question and stream flag are captured by copy, because the work runs after `asks` has
  // returned. A coroutine lambda reads its captures from the closure object, so the holder of the
  // AgentWork must keep it alive until the coroutine has finished.
  return [question, stream](Ctx ctx, const TestAgent& self) -> asio::awaitable<Result<TaskResult>> {
    // Both closing flags are off, so the request is just the system prompt and the question. The
    // budget test at the end of this file passes true for the first flag where history must be
    // carried, and true for the second where the input must be saved.
    auto request =
        co_await ctx->build_request({}, std::string("sys"), question, std::nullopt, std::nullopt, false, false);
    if (!request) co_return tl::unexpected(AgentError::build_request(request.error()));
    // An empty `stream` leaves the choice to the call, which then streams, as the first test finds
    // in the request body; passing false yields a run without onAgentStream frames.
    co_return co_await ctx->on_agent_stream(std::move(*request), self, stream);
  };
}

// Runs one agent at a time against a fake chat server owned by the fixture. gtest builds a new
// fixture for each test, so every test has its own fake, and SetUp must point the configuration at
// the new address each time.
class ModelCall : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { load_config(); }
  void SetUp() override {
    // The database is shared between tests, and several of them count all rows of
    // chat_llm_completions, so rows left by an earlier test would break those counts.
    Database::shared().clear();
    conf::update_config([this](conf::Config& c) {
      c.llm_endpoint = fake_.base_url();
      c.llm_api_key = "sk-secret";
      c.llm_model_name = "fake-model";
    });
  }

  struct Turn {
    Result<TaskResult> outcome;
    std::vector<Event> events;
  };

  // One agent run in a turn; `on_event` sees each frame as it arrives (and may cancel).
  Turn run(AgentWork work, std::function<asio::awaitable<void>(const Event&, Ctx)> on_event = {}) {
    // The context comes with the receiving end of its event channel. `run` has to drain `rx`
    // itself to collect the frames.
    auto [ctx, rx] = AgentContext::with_params(params(Database::kSession, 12), new_run_id(),
                                               Database::shared().connection(), std::nullopt);
    auto agent = std::make_unique<TestAgent>("test_agent", "Testing", std::move(work));
    // The id is read here because the agent is moved into the run below. Tests use it afterwards
    // to find the run's start row and to check the cancellation message.
    agent_id_ = agent->run_id_;
    Turn turn;
    turn.outcome =
        run_sync<Result<TaskResult>>([&, ctx = std::move(ctx)]() mutable -> asio::awaitable<Result<TaskResult>> {
          // A second handle to the same context, meant for the callback, since the runner works
          // with `ctx` and lets go of it when the run ends.
          Ctx observer = ctx;
          // Both inner coroutines capture by reference. That holds because the enclosing
          // coroutine, whose frame owns the locals, stays suspended on the `&&` below until both
          // have finished.
          auto runner = [&]() -> asio::awaitable<Result<TaskResult>> {
            auto r = co_await ctx->run(std::move(agent));
            // Both handles are dropped as soon as the run is over. The reader leaves its loop only
            // when `receive` yields nothing, and the `&&` waits for the reader, so a handle held
            // until the end of this lambda could keep the context, and the wait, alive.
            ctx.reset();
            observer.reset();
            co_return r;
          };
          auto reader = [&]() -> asio::awaitable<void> {
            for (;;) {
              auto e = co_await rx.receive();
              if (!e) break;
              // The frame is stored before the callback sees it, so a frame that triggers a
              // cancellation is still part of the turn's events.
              turn.events.push_back(*e);
              // Once the runner has reset `observer`, frames still waiting in the channel are
              // recorded but no longer passed to the callback.
              if (on_event && observer) co_await on_event(*e, observer);
            }
          };
          using namespace asio::experimental::awaitable_operators;
          // Running and reading go on side by side, so the callback can act while the agent is
          // still working. The reader returns void, so the combined result is the runner's alone.
          co_return co_await (runner() && reader());
        });
    return turn;
  }

  static std::vector<std::string> kinds(const std::vector<Event>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.emplace_back(to_text(e.event));
    return out;
  }

  ModelFake fake_;
  Uuid agent_id_;
};

TEST_F(ModelCall, StreamedDeltasBecomeFramesAndTheCallIsRecorded) {
  fake_.chat_replies({ChatReply::streamed({"a", "b", "c"})});
  auto turn = run(asks("question"));
  ASSERT_TRUE(turn.outcome.has_value()) << turn.outcome.error().display();
  // One frame per delta, the empty ones of the role chunk and the finish chunk included.
  EXPECT_EQ(kinds(turn.events),
            (std::vector<std::string>{"onAgentStart", "onAgentStream", "onAgentStream", "onAgentStream",
                                      "onAgentStream", "onAgentStream", "onAgentEnd"}));
  std::vector<nlohmann::json> deltas;
  for (const auto& e : turn.events)
    if (e.event == EventType::OnAgentStream) deltas.push_back(e.data.content);
  EXPECT_EQ(deltas, (std::vector<nlohmann::json>{"", "a", "b", "c", ""}));
  EXPECT_EQ(turn.events.back().data.content, "abc");

  // What the fake received.
  auto requests = fake_.requests_to("chat/completions");
  // Asserted rather than expected, because the lines below index the first request.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("openai-beta"), "assistants=v2");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer sk-secret");
  auto body = nlohmann::json::parse(requests[0].body);
  EXPECT_EQ(body["model"], "fake-model");
  EXPECT_EQ(body["stream"], true);
  // This option asks the server to report token usage within the stream; the counts 11, 7 and 18
  // in the recorded row depend on such a report.
  EXPECT_EQ(body["stream_options"], nlohmann::json({{"include_usage", true}}));
  EXPECT_EQ(body["messages"],
            nlohmann::json::parse(R"([{"role":"system","content":"sys"},{"role":"user","content":"question"}])"));
  // The limit stays out of the request even though the recorded parameters below name max_tokens
  // 6000.
  EXPECT_FALSE(body.contains("max_tokens"));

  // One completion row, linked to the run's start row.
  const auto& db = Database::shared();
  EXPECT_EQ(db.query_one("SELECT count(*) FROM chat_llm_completions"), "1");
  // The start row is found through the agent's run id in context_id, not through message_id, so
  // comparing the two ids is a real check of the link. Postgres prints a true comparison as "t".
  EXPECT_EQ(
      db.query_one("SELECT c.message_id = m.id FROM chat_llm_completions c JOIN chat_messages m ON m.context_id = '" +
                   to_text(agent_id_) + "' AND m.status = 'started'"),
      "t");
  // concat_ws skips nulls, hence the coalesce: a missing error message shows as "-" instead of
  // vanishing. The temperature is 0.7 held as a 32-bit float and then widened. "original_message"
  // is the turn's message "hello", not the question put to the model.
  EXPECT_EQ(
      db.query_one("SELECT concat_ws('|', model_name, model_parameters::text, prompt_messages::text, prompt_tokens, "
                   "completion_tokens, total_tokens, raw_response::text, status::text, coalesce(error_message, '-')) "
                   "FROM chat_llm_completions"),
      "fake-model|"
      R"({"agent_name": "test_agent - Testing", "max_tokens": 6000, "temperature": 0.699999988079071, "frequency_penalty": 0.5}|)"
      R"([{"role": "system", "content": {"text": "sys"}}, {"role": "user", "content": [{"text": "question"}]}]|)"
      R"(11|7|18|{"message": {"content": "abc"}, "original_message": "hello"}|completed|-)");
}

TEST_F(ModelCall, RepliesAreReadAsPlansOnlyWhenWholeAndBounded) {
  struct Case {
    const char* name;
    std::string reply;
    bool plan;
  };
  // Relaxed syntax on purpose: bare keys, single quotes and a trailing comma, none of which strict
  // JSON accepts, must still read as a plan.
  const std::string plan = R"({thought: 'look it up', tasks: [],})";
  // Every reply except the bare plan must come back unchanged as text. A plan inside a code fence
  // or after a sentence counts as text too, because the whole reply has to be the plan. The long
  // one is 10 << 20 = 10,485,760 characters, and the nested one is balanced but 300 levels deep.
  const Case cases[] = {
      {"plan", plan, true},
      {"fenced plan", "```json\n" + plan + "\n```", false},
      {"prose before a plan", "Here is my plan: " + plan, false},
      {"ten megabytes", std::string(10u << 20, 'x'), false},
      {"nested past 256", std::string(300, '[') + std::string(300, ']'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case, so a log line from an earlier case cannot satisfy this one.
    test_support::LogCapture log;
    fake_.chat_replies({ChatReply::text(c.reply)});
    auto turn = run(asks("question", false));
    ASSERT_TRUE(turn.outcome.has_value()) << turn.outcome.error().display();
    // Without streaming there are no delta frames, which puts the end frame at index 1; the
    // assertion guards that access.
    ASSERT_EQ(kinds(turn.events), (std::vector<std::string>{"onAgentStart", "onAgentEnd"}));
    const auto& content = turn.events[1].data.content;
    if (c.plan) {
      // The content is compared as JSON, where key order does not matter, while the log line below
      // is compared as text and fixes the order thought, tasks, metadata. The plan had no
      // metadata; it is filled in as null.
      EXPECT_EQ(content, nlohmann::json::parse(R"({"metadata":null,"tasks":[],"thought":"look it up"})"));
      EXPECT_TRUE(log.contains(R"(try to process dag, {"thought":"look it up","tasks":[],"metadata":null})"));
    } else {
      EXPECT_EQ(content, c.reply);
    }
  }
}

TEST_F(ModelCall, WholeAnswersAreRetriedOnServerErrorsAndRateLimitsOnly) {
  // Both bodies are sent with status 429, so the error type has to decide: a rate limit is worth
  // another attempt, while a spent quota must fail after a single request.
  const auto quota = R"({"error":{"message":"You exceeded your quota","type":"insufficient_quota"}})";
  const auto limited = R"({"error":{"message":"Slow down","type":"rate_limit"}})";
  struct Case {
    const char* name;
    std::vector<ChatReply> replies;
    // Total requests including the first, so two 503 answers followed by a success make 3.
    std::size_t requests;
    std::string error;  // empty: the answer arrives
  };
  // Status 200 with an HTML body: the failure comes from parsing, not from the status, and must
  // not be retried.
  test_support::FakeResponse html = test_support::FakeResponse::text("<html>busy</html>", 200, "text/html");
  ChatReply html_reply;
  html_reply.raw = html;
  const Case cases[] = {
      {"503, 503, 200",
       {ChatReply::status(503, "busy"), ChatReply::status(503, "busy"), ChatReply::text("fine")},
       3,
       ""},
      {"rate limited once", {ChatReply::status(429, limited), ChatReply::text("fine")}, 2, ""},
      {"quota spent",
       {ChatReply::status(429, quota)},
       1,
       "RequestError: status 429: insufficient_quota: You exceeded your quota"},
      {"bad request",
       {ChatReply::status(400, R"({"error":{"message":"no","type":"invalid"}})")},
       1,
       "RequestError: status 400: invalid: no"},
      {"html answer",
       {html_reply},
       1,
       "RequestError: failed to deserialize api response: syntax error while parsing value - invalid literal at line 1 "
       "column 1. The server at " +
           fake_.base_url() +
           "/chat/completions answered HTTP 200, not as an OpenAI-compatible model server: check that LLM_ENDPOINT "
           "names one (its address up to the /v1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fake lives through the whole loop, so without clearing, the request counts would add up
    // from case to case.
    fake_.http().clear_requests();
    fake_.chat_replies(c.replies);
    model_hub::CallSettings settings;
    // A constant in place of a varying jitter keeps the waits between attempts the same on every
    // run.
    settings.jitter = [] { return 0.5; };
    completion::ArdoModel model(fake_.base_url(), "sk-secret", "fake-model", settings);
    auto answer = run_sync<tl::expected<completion::CompletionResponse, CompletionError>>([&]() {
      return model.completion(
          CompletionRequest{std::nullopt, OneOrMany<Message>::one(Message::user("hi")), 0.5, std::nullopt, 0.0});
    });
    EXPECT_EQ(fake_.requests_to("chat/completions").size(), c.requests);
    if (c.error.empty()) {
      ASSERT_TRUE(answer.has_value()) << answer.error().display();
      EXPECT_EQ(answer->choice.first.text, "fine");
      // A whole-answer call leaves the "stream" key out altogether instead of sending false.
      EXPECT_FALSE(nlohmann::json::parse(fake_.requests_to("chat/completions")[0].body).contains("stream"));
    } else {
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error().display(), c.error);
      // Error texts can reach users and logs, so the API key must not appear in them.
      EXPECT_EQ(answer.error().display().find("sk-secret"), std::string::npos);
    }
  }
}

// The chat server's failures that the user mends name the setting: the address that did
// not answer, the key it refused, the web server that is no model server.
TEST_F(ModelCall, FailuresTheUserMendsNameTheirSetting) {
  const std::string url = fake_.base_url() + "/chat/completions";
  const struct {
    const char* name;
    std::string base;
    std::vector<ChatReply> replies;
    std::string error;
  } cases[] = {
      {"no server there", "http://127.0.0.1:1/v1", {}, ""},
      {"a wrong key",
       fake_.base_url(),
       {ChatReply::status(401, R"({"error":{"message":"Incorrect API key provided","type":"invalid_request_error"}})")},
       "RequestError: status 401: invalid_request_error: Incorrect API key provided. The model server at " + url +
           " refused the key (HTTP 401): set LLM_API_KEY to a key it accepts"},
      {"a web server",
       fake_.base_url(),
       {ChatReply::status(404, "<html>Not Found</html>")},
       "RequestError: status 404: <html>Not Found</html>. The server at " + url +
           " answered HTTP 404, not as an OpenAI-compatible model server: check that LLM_ENDPOINT names one (its "
           "address up to the /v1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With no server at the address, the request does not reach the fake, so there is nothing to
    // script.
    if (!c.replies.empty()) fake_.chat_replies(c.replies);
    completion::ArdoModel model(c.base, "sk-secret", "fake-model");
    auto answer = run_sync<tl::expected<completion::CompletionResponse, CompletionError>>([&]() {
      return model.completion(
          CompletionRequest{std::nullopt, OneOrMany<Message>::one(Message::user("hi")), 0.5, std::nullopt, 0.0});
    });
    ASSERT_FALSE(answer.has_value());
    if (c.error.empty()) {
      // Only the ending is fixed, since the start carries the reason for the failed connection,
      // which may differ between systems.
      EXPECT_TRUE(answer.error().display().ends_with(
          ". The model server named by LLM_ENDPOINT (http://127.0.0.1:1/v1) failed to answer: check that it runs "
          "there, or set LLM_ENDPOINT to its address"))
          << answer.error().display();
    } else {
      EXPECT_EQ(answer.error().display(), c.error);
    }
  }
}

// A streamed call answered with a plain text or a page is no model server's answer: the
// run fails naming the setting of the server's address, never with an empty answer.
TEST_F(ModelCall, AStreamAnsweredWithPlainTextNamesTheServersSetting) {
  ChatReply plain;
  plain.raw = test_support::FakeResponse::text("hello from a web server", 200);
  fake_.chat_replies({plain});
  auto turn = run(asks("question"));
  ASSERT_FALSE(turn.outcome.has_value());
  // A search instead of an equality, because the run puts its own prefix before the model error.
  EXPECT_NE(turn.outcome.error().display().find(
                "status 200: the answer is no event stream. The server at " + fake_.base_url() +
                "/chat/completions answered HTTP 200, not as an OpenAI-compatible model server: check that "
                "LLM_ENDPOINT names one (its address up to the /v1)"),
            std::string::npos)
      << turn.outcome.error().display();
}

TEST_F(ModelCall, CancellingEndsTheBackOffOfAServerThatStaysDown) {
  fake_.chat_replies({ChatReply::status(503, "down")});
  completion::ArdoModel model(fake_.base_url(), "sk-secret", "fake-model");
  auto ended = run_sync<bool>([&]() -> asio::awaitable<bool> {
    using namespace asio::experimental::awaitable_operators;
    auto call = model.completion(
        CompletionRequest{std::nullopt, OneOrMany<Message>::one(Message::user("hi")), 0.5, std::nullopt, 0.0});
    // `||` ends when the first side succeeds and cancels the other; index 1 means the 100 ms sleep
    // won. It also waits for the cancelled side to wind down, so a back-off deaf to cancellation
    // would go on sending requests, which the count below would reveal.
    auto outcome = co_await (std::move(call) || sleep_for(100ms));
    co_return outcome.index() == 1;
  });
  EXPECT_TRUE(ended);
  // An upper bound, not an exact count: the first retry may or may not fall within the 100 ms.
  EXPECT_LE(fake_.requests_to("chat/completions").size(), 2u);
}

TEST_F(ModelCall, AStreamThatBreaksFailsTheRun) {
  ChatReply broken = ChatReply::streamed({"a", "b", "c"});
  broken.break_mid_stream = true;
  fake_.chat_replies({broken});
  auto turn = run(asks("question"));
  ASSERT_FALSE(turn.outcome.has_value());
  // Only the start is compared, because what follows is the detail of the transport error.
  EXPECT_TRUE(turn.outcome.error().display().starts_with("CompletionError: ResponseError: http error"))
      << turn.outcome.error().display();
  EXPECT_EQ(kinds(turn.events).back(), "onAgentError");
  // A broken stream leaves no completion row, even if some deltas had already arrived.
  EXPECT_EQ(Database::shared().query_one("SELECT count(*) FROM chat_llm_completions"), "0");
}

TEST_F(ModelCall, ACancelledStreamClosesItsConnection) {
  // 200 deltas at 20 ms each make a stream of about 4 seconds, so cancelling at the first "x"
  // leaves most of it unsent.
  std::vector<std::string> deltas(200, "x");
  ChatReply slow = ChatReply::streamed(deltas);
  slow.delta_delay = 20ms;
  fake_.chat_replies({slow});
  auto turn = run(asks("question"), [](const Event& e, Ctx ctx) -> asio::awaitable<void> {
    // Comparing with "x" passes over the empty delta of the role chunk, so the cancellation comes
    // once real text is flowing.
    if (e.event == EventType::OnAgentStream && e.data.content == "x") co_await ctx->cancel();
  });
  ASSERT_FALSE(turn.outcome.has_value());
  EXPECT_EQ(turn.outcome.error().display(), "Agent Or Tool is Cancelled, run_id: " + to_text(agent_id_));
  // The fake finds the connection gone at one of its next writes.
  test_support::wait_until([&] { return fake_.http().streams_closed_by_client() != 0; }, 5s, 10ms);
  EXPECT_EQ(fake_.http().streams_closed_by_client(), 1);
}

TEST_F(ModelCall, RequestsCarryTheNewestHistoryThatFitsTheBudget) {
  auto [ctx, rx] = AgentContext::with_params(params(1, 12), new_run_id(), std::nullopt, std::nullopt);
  const auto older = Message::user("older history message about graphs");
  const auto newer = Message::user("newest history message about trees and forests");
  ctx->push_history({older, newer});
  const auto input = Message::user("the question itself");
  // Budgets are built from measured sizes, so the cases hold whatever the tokenizer counts for
  // these texts.
  const auto s_input = input.token_size(), s_old = older.token_size(), s_new = newer.token_size();
  struct Case {
    const char* name;
    std::uint64_t budget;
    std::optional<std::int64_t> history_limit;
    std::vector<std::string> want;  // texts, oldest first
  };
  const std::string q = "the question itself", o = "older history message about graphs",
                    n = "newest history message about trees and forests";
  // The input is charged first, then history from newest to oldest. One token short of all three
  // drops the older message, and a budget of exactly `s_input` leaves no history. The preamble is
  // not charged, since all three messages fit a budget that has no room for it.
  const Case cases[] = {
      {"room for both", s_input + s_new + s_old, std::nullopt, {o, n, q}},
      {"room for the newest only", s_input + s_new + s_old - 1, std::nullopt, {n, q}},
      {"newest exactly fits", s_input + s_new, std::nullopt, {n, q}},
      {"input fills the budget", s_input, std::nullopt, {q}},
      {"history limit 0", 6000, 0, {q}},
      {"history limit 1", 6000, 1, {n, q}},
      {"negative limit: no bound", 6000, -1, {o, n, q}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AgentCtxParams p = params(1, 12);
    p.history_limit = c.history_limit;
    // A new context for each case, because the history limit is one of the parameters a context is
    // created with.
    auto [turn, turn_rx] = AgentContext::with_params(p, new_run_id(), std::nullopt, std::nullopt);
    turn->push_history({older, newer});
    turn->max_tokens = c.budget;
    auto request = run_sync<tl::expected<CompletionRequest, EmptyListError>>([turn = turn]() {
      return turn->build_request({}, std::string("system"), std::string("the question itself"), std::nullopt,
                                 std::nullopt, true, false);
    });
    ASSERT_TRUE(request.has_value());
    std::vector<std::string> texts;
    // The visit runs from oldest to newest with the question last. All messages here are user
    // messages; `std::get` would throw on an assistant one.
    request->chat_history.for_each(
        [&](const Message& m) { texts.push_back(std::get<completion::UserMessage>(m.value).content.first.text); });
    EXPECT_EQ(texts, c.want);
    EXPECT_EQ(request->preamble, "system");
    // The budget limits what is packed into the request and is not handed on as its output limit.
    EXPECT_FALSE(request->max_tokens.has_value());
  }
  // The saved input loses its suffix and everything up to its marker; no input and no history is an error.
  run_sync<bool>([ctx = ctx]() -> asio::awaitable<bool> {
    // The suffix " SUFFIX" is cut from the end, then all text through ">>" from the front, which
    // leaves "the part<<".
    auto r = co_await ctx->build_request({}, std::nullopt, std::string("keep >>the part<< SUFFIX"),
                                         std::string(" SUFFIX"), std::string(">>"), false, true);
    // EXPECT is needed here because the ASSERT macros contain a plain `return`, which a coroutine
    // does not allow.
    EXPECT_TRUE(r.has_value());
    // This context already holds the two messages pushed at the top, so finding the input as the
    // newest entry shows that saving appends it.
    auto newest = ctx->history_rev_with_limit(1);
    EXPECT_EQ(std::get<completion::UserMessage>(newest.at(0).value).content.first.text, "the part<<");
    co_return true;
  });
  // A system prompt alone does not make a request: it travels as the preamble, and the message
  // list would be empty.
  auto [empty, empty_rx] = AgentContext::with_params(params(1, 12), new_run_id(), std::nullopt, std::nullopt);
  auto none = run_sync<tl::expected<CompletionRequest, EmptyListError>>([empty = empty]() {
    return empty->build_request({}, std::string("system"), std::nullopt, std::nullopt, std::nullopt, true, true);
  });
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(AgentError::build_request(none.error()).display(),
            "BuildRequestError: Cannot create OneOrMany with an empty vector.");
}

}  // namespace
