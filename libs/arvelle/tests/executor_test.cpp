// The task-graph executor with tasks whose work is a given function: how many run at
// once, in which layers, what a cycle or a dangling dependency does, that a failed or
// throwing task's dependants still run, and how far a cycle report goes.
#include <atomic>
#include <mutex>

#include "arvelle/core/exec/executor.hpp"
#include "harness.hpp"
#include "test_support/log_capture.hpp"

namespace {

using namespace arvelle_test;

// Shared between a test and its tasks through a shared_ptr. The mutex guards the steps; the two
// counters are atomic and need no lock.
struct Trace {
  std::mutex mutex;
  std::vector<std::string> steps;  // "start N" / "end N" in the order they happened
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  void add(std::string s) {
    std::lock_guard g(mutex);
    steps.push_back(std::move(s));
  }
  // Gives the index of the first match, or the number of steps when there is none. A step that
  // never happened therefore sorts after all the others, which is why tests check the step count
  // as well as the order.
  std::size_t at(const std::string& s) {
    std::lock_guard g(mutex);
    return static_cast<std::size_t>(std::find(steps.begin(), steps.end(), s) - steps.begin());
  }
};

// Work that records its start and end, and in between counts itself as running.
Work traced(std::shared_ptr<Trace> trace, int id, bool fail = false) {
  return [trace, id, fail](Ctx) -> asio::awaitable<Result<TaskResult>> {
    trace->add("start " + std::to_string(id));
    int now = ++trace->running;
    int most = trace->most;
    // Raises the high-water mark to now. A failed exchange reloads most, so the loop ends once
    // this task has stored its value or another has stored one at least as high.
    while (now > most && !trace->most.compare_exchange_weak(most, now)) {}
    // Suspends while still counted as running, so that other tasks of the layer can start and
    // overlap with this one.
    co_await sleep_for(20ms);
    --trace->running;
    trace->add("end " + std::to_string(id));
    // Fails only after the end step is recorded, so a failing task leaves two steps like any
    // other.
    if (fail) co_return tl::unexpected(AgentError::of(AgentError::Kind::GeneralSearchError, "no hits"));
    co_return TaskResult::json(id);
  };
}

struct Spec {
  int id;
  std::vector<std::int32_t> deps;
  bool fail = false;
};

class Executor : public ::testing::Test {
 protected:
  // Runs once for the suite, not before each test, so a test that changes the configuration has to
  // put it back.
  static void SetUpTestSuite() { load_config(); }

  // Runs the tasks through the turn's run loop; returns the run's outcome and the executor's result.
  std::pair<Result<TaskResult>, nlohmann::json> run(const std::vector<Spec>& specs, std::shared_ptr<Trace> trace,
                                                    std::vector<std::string>* run_ids = nullptr) {
    TaskList list;
    for (const auto& s : specs) {
      list.push_back(std::make_unique<TestTask>(s.id, s.deps, traced(trace, s.id, s.fail)));
      // Read here because the list is moved away below; the ids stay in list order.
      if (run_ids) run_ids->push_back(to_text(list.back()->run_id()));
    }
    return run_list(std::move(list));
  }

  std::pair<Result<TaskResult>, nlohmann::json> run_list(TaskList list) {
    auto [ctx, rx] = AgentContext::with_params(params(1, 12), new_run_id(), std::nullopt, std::nullopt);
    // TaskList holds unique_ptrs and cannot be copied, while the std::function taken by run_turn
    // needs a copyable callable. The shared_ptr bridges the two, and the list is moved out when
    // the work runs.
    auto held = std::make_shared<TaskList>(std::move(list));
    // The context is moved in, not copied: run_turn drops it after the work so that the event
    // reader can finish, and a copy kept here would leave the reader waiting.
    auto ran = run_turn(std::move(ctx), rx, [held](const Ctx& c) -> asio::awaitable<Result<TaskResult>> {
      // Named first: GCC 12 destroys a braced temporary inside a co_await expression twice.
      TaskResult input{std::move(*held)};
      co_return co_await c->run_tasks(std::move(input), std::nullopt);
    });
    // Stays null when no executor reports its end. With nested executors the last such event wins.
    nlohmann::json executor_result;
    for (const auto& e : ran.events)
      if (e.event == EventType::OnAgentEnd && e.name == "executor_agent") executor_result = e.data.content;
    auto outcome = std::move(ran.result);
    return {std::move(outcome), executor_result};
  }
};

TEST_F(Executor, SevenIndependentTasksNeverRunMoreThanFiveAtOnce) {
  auto trace = std::make_shared<Trace>();
  std::vector<Spec> specs;
  for (int i = 1; i <= 7; ++i) specs.push_back({i, {}});
  std::vector<std::string> run_ids;
  auto [outcome, result] = run(specs, trace, &run_ids);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
  // An exact match, so the test also fails if the executor never gets as far as five at once.
  EXPECT_EQ(trace->most.load(), 5);
  EXPECT_EQ(trace->steps.size(), 14u);
  // The sixth and seventh start only once earlier ones have ended.
  EXPECT_GT(trace->at("start 6"), std::min({trace->at("end 1"), trace->at("end 2"), trace->at("end 3"),
                                            trace->at("end 4"), trace->at("end 5")}));
  // The executor reports the run ids of its tasks in the order of the list.
  EXPECT_EQ(result["task"], nlohmann::json(run_ids));
  EXPECT_TRUE(result["parent_id"].is_null());
  EXPECT_TRUE(result["run_id"].is_string());
}

TEST_F(Executor, TheLayerWaitsWhileAResultIsFollowedUp) {
  // Task 1 ends at once with a list whose one task outlasts the other tasks of the layer:
  // the sixth and seventh start only once that follow-up has finished.
  auto trace = std::make_shared<Trace>();
  Work follow_up = [trace](Ctx) -> asio::awaitable<Result<TaskResult>> {
    trace->add("start follow-up");
    // Four times the 20 ms of a traced task, so the rest of the first five have ended long before
    // the follow-up does.
    co_await sleep_for(80ms);
    trace->add("end follow-up");
    co_return TaskResult::json(100);
  };
  TaskList list;
  list.push_back(std::make_unique<TestTask>(
      1, std::vector<std::int32_t>{}, [trace, follow_up](Ctx) -> asio::awaitable<Result<TaskResult>> {
        trace->add("end 1");
        TaskList more;
        more.push_back(std::make_unique<TestTask>(100, std::vector<std::int32_t>{}, follow_up));
        // A result that is itself a task list goes back to the run loop, which runs it as a
        // further plan.
        co_return TaskResult{std::move(more)};
      }));
  for (int i = 2; i <= 7; ++i) list.push_back(std::make_unique<TestTask>(i, std::vector<std::int32_t>{}, traced(trace, i)));
  auto [outcome, result] = run_list(std::move(list));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
  // Task 1 records only its end, the follow-up two steps and tasks 2 to 7 two each: 1 + 2 + 12 =
  // 15.
  EXPECT_EQ(trace->steps.size(), 15u);
  for (const char* late : {"start 6", "start 7"}) EXPECT_GT(trace->at(late), trace->at("end follow-up")) << late;
  // An upper bound only, because task 1 and the follow-up do not touch the running counter.
  EXPECT_LE(trace->most.load(), 5);
}

TEST_F(Executor, LayersFollowDependenciesWhateverTheListOrder) {
  struct Case {
    const char* name;
    std::vector<Spec> specs;
    std::vector<std::pair<std::string, std::string>> before;  // first ends before second starts
  };
  // A dependency on 9, which is not in the list, does not hold task 1 back or fail the run. In the
  // last row task 1 fails, yet task 2 still starts after it.
  const Case cases[] = {
      {"two then their dependant", {{1, {}}, {2, {}}, {3, {1, 2}}}, {{"end 1", "start 3"}, {"end 2", "start 3"}}},
      {"dependant listed first", {{2, {1}}, {1, {}}}, {{"end 1", "start 2"}}},
      {"repeated dependency counts once", {{1, {}}, {2, {1, 1}}}, {{"end 1", "start 2"}}},
      {"dangling dependency", {{1, {9}}}, {}},
      {"failed task's dependant still runs", {{1, {}, true}, {2, {1}}}, {{"end 1", "start 2"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case, so that one case's error lines are not counted in the next.
    test_support::LogCapture log;
    auto trace = std::make_shared<Trace>();
    auto [outcome, result] = run(c.specs, trace);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
    // Two steps per task show that all of them ran; the order checks alone would accept a
    // dependant that never started.
    EXPECT_EQ(trace->steps.size(), 2 * c.specs.size());
    for (const auto& [first, second] : c.before)
      EXPECT_LT(trace->at(first), trace->at(second)) << first << " / " << second;
    // Chosen by the case's name, so renaming that row changes what is expected of the log.
    const bool failing = std::string(c.name).starts_with("failed");
    EXPECT_EQ(log.count_prefix("Error running task: "), failing ? 1u : 0u);
    if (failing) EXPECT_TRUE(log.contains("Error running task: Search Error: no hits"));
  }
}

TEST_F(Executor, CyclesFailBeforeAnyTaskRuns) {
  struct Case {
    std::vector<Spec> specs;
    std::vector<std::string> texts;  // any of these
  };
  // The error text is the ids on the cycle written one after another. For 1 and 2 either may come
  // first, so both "12" and "21" are accepted.
  const Case cases[] = {
      {{{5, {5}}}, {"Deserialize Error: 5"}},
      {{{1, {2}}, {2, {1}}}, {"Deserialize Error: 12", "Deserialize Error: 21"}},
  };
  for (const auto& c : cases) {
    auto trace = std::make_shared<Trace>();
    auto [outcome, result] = run(c.specs, trace);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_NE(std::find(c.texts.begin(), c.texts.end(), outcome.error().display()), c.texts.end())
        << outcome.error().display();
    // The whole graph is checked before the first layer starts, so not even one task has left a
    // step.
    EXPECT_TRUE(trace->steps.empty());
  }
}

TEST_F(Executor, ATaskThatThrowsFailsAloneAndItsDependantStillRuns) {
  test_support::LogCapture log;
  auto trace = std::make_shared<Trace>();
  TaskList list;
  list.push_back(std::make_unique<TestTask>(1, std::vector<std::int32_t>{},
                                            [trace](Ctx) -> asio::awaitable<Result<TaskResult>> {
                                              trace->add("start 1");
                                              throw std::runtime_error("boom");
                                              // Never reached, but it makes the lambda a
                                              // coroutine. Without it the exception would leave
                                              // the call itself instead of the awaited task.
                                              co_return TaskResult::json(nullptr);
                                            }));
  list.push_back(std::make_unique<TestTask>(2, std::vector<std::int32_t>{1}, traced(trace, 2)));
  auto [ctx, rx] = AgentContext::with_params(params(1, 12), new_run_id(), std::nullopt, std::nullopt);
  auto held = std::make_shared<TaskList>(std::move(list));
  // Calls run_turn directly because run_list keeps only the executor's result, and this test also
  // counts events.
  auto ran = run_turn(std::move(ctx), rx, [held](const Ctx& c) -> asio::awaitable<Result<TaskResult>> {
    TaskResult input{std::move(*held)};
    co_return co_await c->run_tasks(std::move(input), std::nullopt);
  });
  // The exception becomes that task's error and is logged; the run as a whole still succeeds.
  ASSERT_TRUE(ran.result.has_value()) << ran.result.error().display();
  EXPECT_LT(trace->at("start 1"), trace->at("start 2"));
  // The steps are start 1, start 2 and end 2, at 0, 1 and 2; task 1 throws before it can record an
  // end.
  EXPECT_EQ(trace->at("end 2"), 2u);
  EXPECT_TRUE(log.contains("Error running task: Agent Error: the run failed: boom"));
  // The throwing task reports its failure as any failed task does.
  std::size_t tool_errors = 0;
  for (const auto& e : ran.events)
    if (e.event == EventType::OnToolError) ++tool_errors;
  EXPECT_EQ(tool_errors, 1u);
}

TEST_F(Executor, ACycleReportIsBoundedWhateverThePlansSize) {
  // 300 steps, each depending on all the others: tens of thousands of cycles.
  std::vector<Spec> specs;
  // Gives 300 x 299 = 89,700 dependencies. The pairs alone make 44,850 cycles, before any longer
  // ones.
  for (int i = 1; i <= 300; ++i) {
    Spec s{i, {}};
    for (int j = 1; j <= 300; ++j)
      if (j != i) s.deps.push_back(j);
    specs.push_back(std::move(s));
  }
  auto trace = std::make_shared<Trace>();
  auto [outcome, result] = run(specs, trace);
  ASSERT_FALSE(outcome.has_value());
  const std::string text = outcome.error().display();
  EXPECT_TRUE(text.starts_with("Deserialize Error: ")) << text.substr(0, 200);
  // The report stays under 65,536 bytes by summing up the cycles it does not list as a number of
  // more cycles.
  EXPECT_LT(text.size(), 64u * 1024) << text.substr(0, 200);
  EXPECT_NE(text.find(" more cycles"), std::string::npos) << text.substr(text.size() - 200);
  EXPECT_TRUE(trace->steps.empty());
}

TEST_F(Executor, AnEmptyListStartsNothing) {
  test_support::LogCapture log;
  auto trace = std::make_shared<Trace>();
  auto [outcome, result] = run({}, trace);
  ASSERT_TRUE(outcome.has_value());
  // Null because no executor_agent end event was sent: an empty list succeeds without an executor
  // reporting a result.
  EXPECT_TRUE(result.is_null());
  EXPECT_TRUE(log.contains("try to process tasks, 0"));
}

TEST_F(Executor, NestingStopsAtTheConfiguredDepth) {
  // Every task hands a new list holding one such task back to the run loop.
  conf::update_config([](conf::Config& c) { c.dag_max_depth = 3; });
  test_support::LogCapture log;
  auto count = std::make_shared<std::atomic<int>>(0);
  // Has to be a named std::function, since the work refers to it to build its successor. Each call
  // makes one Work, and the next is made only when that one runs, so the recursion goes no further
  // than the executor does. The reference stays valid because run_list returns only after the turn
  // has ended.
  std::function<Work()> nesting = [&]() -> Work {
    return [count, &nesting](Ctx) -> asio::awaitable<Result<TaskResult>> {
      ++*count;
      TaskList more;
      more.push_back(std::make_unique<TestTask>(1, std::vector<std::int32_t>{}, nesting()));
      co_return TaskResult{std::move(more)};
    };
  };
  TaskList list;
  list.push_back(std::make_unique<TestTask>(1, std::vector<std::int32_t>{}, nesting()));
  auto [outcome, result] = run_list(std::move(list));
  // Puts back the value load_config set, and does so before the assertions: a failed ASSERT leaves
  // the test at once, and later tests would run with a depth of 3.
  conf::update_config([](conf::Config& c) { c.dag_max_depth = 5; });
  // Reaching the limit is not an error: the list beyond it is left out with one log line and the
  // run succeeds.
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*count, 3);  // three executors deep; the fourth list is dropped
  EXPECT_EQ(log.count_prefix("plan nesting deeper than 3 executors"), 1u);
}

}  // namespace
