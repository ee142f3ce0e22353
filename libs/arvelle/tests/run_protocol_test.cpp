// Agent runs over a real database: what every outcome leaves behind as stream frames,
// stored rows and log lines (success, failure, cancelled mid-run, a turn already
// cancelled, a client gone), what a stopped planned turn stores, and how a turn's cancel
// walks its runs.
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "harness.hpp"
#include "test_support/log_capture.hpp"

namespace {

using namespace arvelle_test;
using namespace asio::experimental::awaitable_operators;

// Keeps the order in which the lines were logged and returns copies, so callers can check both how
// many lines match and what they say.
std::vector<test_support::LogEvent> with(const test_support::LogCapture& log, const std::string& text) {
  std::vector<test_support::LogEvent> out;
  for (auto& e : log.events())
    if (e.message.find(text) != std::string::npos) out.push_back(e);
  return out;
}

class RunProtocol : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { load_config(); }
  void SetUp() override { Database::shared().clear(); }

  // concat_ws leaves out NULL arguments, which would shift the later fields. The owner and the
  // error are therefore replaced by 'NULL' and '-' to keep their places.
  static std::vector<std::string> rows() {
    auto r = Database::shared().connection().query(
        "SELECT concat_ws('|', status::text, content, context_id, coalesce(created_by_user_id::text, 'NULL'), "
        "coalesce(metadata->'data'->>'error', '-')) FROM chat_messages ORDER BY id");
    std::vector<std::string> out;
    // A failed query gives an empty list. Each case expects at least a started row, so the
    // comparison reports it as a difference.
    for (int i = 0; r && i < r->rows(); ++i) out.emplace_back(r->cell(i, 0));
    return out;
  }
};

// The metadata of a turn made by params(Database::kSession, 12), with sorted keys. It is compared
// byte for byte inside each frame, so a new or renamed metadata key has to be added here at its
// sorted place.
const char* kTurnMetadata =
    R"({"deep_search":false,"doc_ids":[],"history":null,"history_limit":null,"intention":"general_qa","kb_ids":[],)"
    R"("limit":null,"offset":null,"original_message":"hello","search_kb":false,"search_scholar":false,)"
    R"("search_web":true,"session_id":9007199254740993,"slow_search":false,"stream":true,"team_id":10,"team_ids":[],)"
    R"("user_id":12,"user_ids":[]})";

// Content and error are pasted in as raw JSON: a caller passes "null" for none and brings the
// quotes for a string, as in "\"done\"".
std::string frame(const char* kind, const Uuid& id, const std::string& content, const std::string& error) {
  return std::string(R"({"event":")") + kind + R"(","name":"test_agent","data":{"action":"Testing","content":)" +
         content + R"(,"metadata":{"step":1},"show":true,"error":)" + error +
         R"(},"session_id":9007199254740993,"run_id":")" + to_text(id) +
         R"(","parent_id":null,"task_id":null,"metadata":)" + kTurnMetadata + "}";
}

// The flags say when the run is disturbed: a cancel once the work is going on, a token cancelled
// before the context exists, or a receiver closed before the run starts.
struct Case {
  const char* name;
  Work work;
  bool cancel_mid_run;
  bool cancel_before;
  bool client_gone;
};

TEST_F(RunProtocol, EveryOutcomeLeavesItsFramesRowsAndLogLines) {
  auto working = std::make_shared<std::atomic<bool>>(false);
  // Raises the flag first and then hangs, so the reader can tell that the work has really begun
  // and only the cancel can end it.
  Work cancelled_while_working = [working](Ctx ctx) -> asio::awaitable<Result<TaskResult>> {
    *working = true;
    auto rest = never_ends();
    co_return co_await rest(ctx);
  };
  const Case cases[] = {
      {"success", returns("done"), false, false, false},
      {"failure", fails(AgentError::of(AgentError::Kind::KbSearchError, "index missing")), false, false, false},
      {"cancelled", cancelled_while_working, true, false, false},
      {"already cancelled", never_ends(), false, true, false},
      {"client gone", returns("done"), false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once for the test, not for each case, so rows of the case before would otherwise
    // be counted here.
    Database::shared().clear();
    test_support::LogCapture log;
    const Uuid turn = new_run_id();
    async_sync::CancellationToken token;
    // Must come before the context is made, so that the turn starts out cancelled. The run still
    // announces itself and then fails, with the same frames and rows as a cancel in mid-run.
    if (c.cancel_before) token.cancel();
    auto [ctx, rx] =
        AgentContext::with_params(params(Database::kSession, 12), turn, Database::shared().connection(), token);
    auto agent = std::make_unique<TestAgent>("test_agent", "Testing", c.work);
    // Read now, because the agent is moved into the run below and the expected texts need its id.
    const Uuid id = agent->run_id_;
    // With the receiver closed, the run's first event cannot be sent.
    if (c.client_gone) rx.close();

    auto [outcome, frames] = run_sync<std::pair<Result<TaskResult>, std::vector<std::string>>>(
        [&,
         ctx = std::move(ctx)]() mutable -> asio::awaitable<std::pair<Result<TaskResult>, std::vector<std::string>>> {
          std::vector<std::string> seen;
          auto runner = [&]() -> asio::awaitable<Result<TaskResult>> {
            auto r = co_await ctx->run(std::move(agent));
            ctx.reset();  // the turn's last sender: the receiver sees the end
            co_return r;
          };
          auto reader = [&]() -> asio::awaitable<void> {
            if (c.client_gone) co_return;
            for (;;) {
              auto e = co_await rx.receive();
              if (!e) break;
              seen.push_back(e->serialize());
              // The start frame goes out before the work begins. Waiting for the flag makes sure
              // that the cancel hits running work and not the gap before it.
              if (c.cancel_mid_run && e->event == EventType::OnAgentStart) {
                while (!*working) co_await sleep_for(1ms);
                co_await ctx->cancel();
              }
            }
          };
          // Runs both sides together and waits for both. The reader ends only when the channel
          // does, which is why the runner drops the context after its result is in.
          auto r = co_await (runner() && reader());
          co_return std::make_pair(std::move(r), std::move(seen));
        });

    const std::string turn_text = to_text(turn), id_text = to_text(id);
    const std::string cancelled = "Agent Or Tool is Cancelled, run_id: " + id_text;
    std::vector<std::string> want_frames, want_rows;
    std::string want_error;
    if (std::string(c.name) == "success") {
      want_frames = {frame("onAgentStart", id, "null", "null"), frame("onAgentEnd", id, "\"done\"", "null")};
      want_rows = {"started|" + turn_text + "|" + id_text + "|12|-",
                   "completed|" + turn_text + "|" + id_text + "|12|-"};
    } else if (std::string(c.name) == "failure") {
      want_error = "Kb Search Error: index missing";
    } else if (std::string(c.name) == "client gone") {
      // The started row is stored although its frame cannot be sent, and no finishing row follows.
      // No frame is expected, as nobody reads.
      want_error = "Event Send error: channel closed";
      want_rows = {"started|" + turn_text + "|" + id_text + "|12|-"};
    } else {
      want_error = cancelled;
    }
    // Failure and both kinds of cancel leave the same pair: a start and an error frame, a started
    // and a failed row. Only the error text differs, and it must be the same in the frame, the row
    // and the outcome.
    if (!want_error.empty() && want_frames.empty() && !c.client_gone) {
      want_frames = {frame("onAgentStart", id, "null", "null"),
                     frame("onAgentError", id, "null", "\"" + want_error + "\"")};
      want_rows = {"started|" + turn_text + "|" + id_text + "|12|-",
                   "failed|" + turn_text + "|" + id_text + "|12|" + want_error};
    }
    EXPECT_EQ(frames, want_frames);
    EXPECT_EQ(rows(), want_rows);
    // The work's "done" travels in the end frame only; the caller of the run does not get it back.
    if (want_error.empty()) {
      ASSERT_TRUE(outcome.has_value());
      EXPECT_EQ(outcome->to_value(), nlohmann::json());  // a completed run ends with JSON null
    } else {
      ASSERT_FALSE(outcome.has_value());
      EXPECT_EQ(outcome.error().display(), want_error);
    }
    auto starts = with(log, "event=\"agent-start\"");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].level, "info");
    EXPECT_EQ(starts[0].target, "arvelle::core::agent");
    EXPECT_EQ(starts[0].message, "run_id=" + id_text + " name=\"test_agent\" action=\"Testing\" event=\"agent-start\"");
    // The run that could not send its start event gives up there and logs no end. The other
    // outcomes, failed and cancelled ones included, log exactly one.
    EXPECT_EQ(with(log, "event=\"agent-end\"").size(), c.client_gone ? 0u : 1u);
    // The warning belongs to runs begun on a turn that is already cancelled. A cancel in mid-run
    // must not cause it.
    auto warned = with(log, "agent context is cancelled, new task will only return the cancel token, " + id_text);
    EXPECT_EQ(warned.size(), c.cancel_before ? 1u : 0u);
  }
}

// A planned turn stopped while its answering agent works: the answering agent fails,
// and so do the step, the executor and the top-level agent that were waiting for it,
// although their own work came back; no run is stored as completed.
TEST_F(RunProtocol, AStoppedPlannedTurnIsStoredAsStopped) {
  auto [ctx, rx] =
      AgentContext::with_params(params(Database::kSession, 12), new_run_id(), Database::shared().connection(), {});
  // Set by the innermost work, so the stop comes when the agent, the executor, the step and the
  // answering agent are all under way.
  auto answering = std::make_shared<std::atomic<bool>>(false);
  Work answer_work = [answering](Ctx c) -> asio::awaitable<Result<TaskResult>> {
    *answering = true;  // announced, now at work
    auto rest = never_ends();
    co_return co_await rest(c);
  };
  Work answers = [answer_work](Ctx c) -> asio::awaitable<Result<TaskResult>> {
    auto answer = std::make_unique<TestAgent>("answer_agent", "Answering", answer_work);
    co_return co_await c->run(std::move(answer));
  };
  // Hands its step to run_tasks and waits. The step's work in turn runs the answering agent, so a
  // stop at the bottom has to travel up through each waiting level.
  Work plans = [answers](Ctx c) -> asio::awaitable<Result<TaskResult>> {
    TaskList steps;
    steps.push_back(std::make_unique<TestTask>(1, std::vector<std::int32_t>{}, answers));
    TaskResult plan{std::move(steps)};
    auto ran = co_await c->run_tasks(std::move(plan), std::nullopt);
    if (!ran) co_return tl::unexpected(ran.error());
    co_return TaskResult::json("answered");
  };
  auto stopped = stop_turn_when(std::move(ctx), rx, std::make_unique<TestAgent>("test_agent", "Testing", plans),
                                [answering] { return answering->load(); });
  // If the turn ended before the answering agent was at work, the checks below would say nothing
  // about a stop.
  ASSERT_TRUE(stopped.reached);
  const auto& outcome = stopped.turn.result;
  ASSERT_FALSE(outcome.has_value());
  // Only the start is compared, because the run id that follows is not known here.
  EXPECT_TRUE(outcome.error().display().starts_with("Agent Or Tool is Cancelled, run_id: ")) << outcome.error().display();
  for (const char* name : {"answer_agent", "executor_agent", "test_agent"}) {
    SCOPED_TRACE(name);
    // The statuses are joined in the order they were stored, so this one comparison also rules out
    // a missing, doubled or late row.
    EXPECT_EQ(Database::shared().query_one("SELECT string_agg(status::text, ',' ORDER BY id) FROM chat_messages "
                                           "WHERE metadata->>'name' = '" +
                                           std::string(name) + "'"),
              "started,failed");
  }
  // Covers the runs not named above too, such as the step itself.
  EXPECT_EQ(Database::shared().query_one("SELECT count(*) FROM chat_messages WHERE status = 'completed'"), "0");
}

TEST_F(RunProtocol, EventsOfATurnWithoutUserAreStoredUnowned) {
  // Without a user the owner column stays NULL. The two rows counted below are the run's started
  // and completed ones.
  auto [ctx, rx] = AgentContext::with_params(params(Database::kSession, std::nullopt), new_run_id(),
                                             Database::shared().connection(), std::nullopt);
  auto outcome = run_sync<Result<TaskResult>>(
      [ctx = ctx]() { return ctx->run(std::make_unique<TestAgent>("test_agent", "Testing", returns(1))); });
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(Database::shared().query_one("SELECT count(*) FROM chat_messages WHERE created_by_user_id IS NULL"), "2");
}

TEST_F(RunProtocol, AClientGoneMidTurnLeavesEveryRunFinished) {
  test_support::LogCapture log;
  auto [ctx, rx] = AgentContext::with_params(params(1, 12), new_run_id(), std::nullopt, std::nullopt);
  // An agent whose work hands two tasks to the run loop; the client leaves while the first one works.
  Work leaves = [&rx](Ctx) -> asio::awaitable<Result<TaskResult>> {
    // Closed from inside the first task, so the start events before it got through and the next
    // send is the one that fails.
    rx.close();
    co_return TaskResult::json(1);
  };
  // Returns the task list as its result instead of running it, which leaves the tasks to the run
  // loop. Task 2 depends on task 1 and so has not started when the client leaves.
  Work plans = [leaves](Ctx) -> asio::awaitable<Result<TaskResult>> {
    TaskList list;
    list.push_back(std::make_unique<TestTask>(1, std::vector<std::int32_t>{}, leaves));
    list.push_back(std::make_unique<TestTask>(2, std::vector<std::int32_t>{1}, returns(2)));
    co_return TaskResult{std::move(list)};
  };
  auto outcome = run_sync<Result<TaskResult>>([&, ctx = ctx]() -> asio::awaitable<Result<TaskResult>> {
    std::unique_ptr<Agent> agent = std::make_unique<TestAgent>("test_agent", "Testing", plans);
    co_return co_await ctx->run(std::move(agent));
  });
  // The failed send inside a task comes back as the outcome of the whole run, not just of that
  // task.
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().display(), "Event Send error: channel closed");
  // Every run that registered has its finished mark: cancelling waits for none of them.
  run_sync<bool>([ctx = ctx]() -> asio::awaitable<bool> {
    co_await ctx->cancel();
    co_return true;
  });
  EXPECT_EQ(log.count_prefix("task "), log.count_prefix("cancel the task or agent "));
  // A run without its finished mark would hold the cancel for five seconds and log this text.
  for (const auto& m : log.messages()) EXPECT_EQ(m.find("not finished after 5 seconds"), std::string::npos) << m;
}

TEST_F(RunProtocol, CancelWalksTheRunsNewestFirstAndWaitsForEach) {
  test_support::LogCapture log;
  auto [ctx, rx] = AgentContext::with_params(params(1, 12), new_run_id(), std::nullopt, std::nullopt);
  // Registered in the order a, b, stuck, so the cancel must visit them as stuck, b, a.
  const Uuid a = new_run_id(), b = new_run_id(), stuck = new_run_id();
  run_sync<bool>([ctx = ctx, a, b, stuck]() -> asio::awaitable<bool> {
    // Asking for a child token is what registers a run with the turn. Nobody marks the third one
    // as finished, so the cancel has to give up on it after its time limit.
    auto ta = co_await ctx->child_token(a);
    auto tb = co_await ctx->child_token(b);
    co_await ctx->child_token(stuck);
    ctx->finished_task(a);  // a has ended before the cancel
    // b ends once its token fires, a little later.
    auto finish_b = [&]() -> asio::awaitable<void> {
      // Waits for its own token, so b cannot finish before the cancel reaches it. The 30 ms make
      // the cancel really wait, yet stay far below the five seconds.
      co_await tb.cancelled();
      co_await sleep_for(30ms);
      ctx->finished_task(b);
    };
    // The two must run side by side: b finishes only after its token fires, and the cancel waits
    // for b to finish. The wait for the stuck run comes first, so this takes about five seconds.
    co_await (ctx->cancel() && finish_b());
    // A run that has already ended is still cancelled; the cancel just does not have to wait for
    // it.
    EXPECT_TRUE(ta.is_cancelled());
    // Once cancelled, a new run gets the turn's own, already cancelled token.
    auto late = co_await ctx->child_token(new_run_id());
    EXPECT_TRUE(late.same_as(ctx->cancel_token));
    co_return true;
  });
  // Reduces the log to a letter and a marker for each step, since the run ids are new each time
  // and could not be written into the expected list.
  std::vector<std::string> walk;
  for (const auto& line : log.messages()) {
    for (const char* marker : {"cancel the task or agent ", "not finished after 5 seconds", "post task is finished"}) {
      if (line.find(marker) == std::string::npos) continue;
      const auto& ids = {std::pair{a, "A"}, std::pair{b, "B"}, std::pair{stuck, "S"}};
      for (auto [id, tag] : ids)
        if (line.find(to_text(id)) != std::string::npos) walk.push_back(std::string(tag) + ":" + marker);
    }
  }
  // Each run is done with before the next one's cancel line appears. Only the stuck run has the
  // time-out line, and even it gets the closing line, so one hanging run does not keep the others
  // from being cancelled.
  const std::vector<std::string> want = {"S:cancel the task or agent ", "S:not finished after 5 seconds",
                                         "S:post task is finished",     "B:cancel the task or agent ",
                                         "B:post task is finished",     "A:cancel the task or agent ",
                                         "A:post task is finished"};
  EXPECT_EQ(walk, want);
  std::size_t errors = 0;
  // Adds 1 for each line that is both an error and from the context's own target. Only giving up
  // on the stuck run counts as one.
  for (auto& e : log.events()) errors += e.level == "error" && e.target == "arvelle::context::agent_context";
  EXPECT_EQ(errors, 1u);
}

}  // namespace
